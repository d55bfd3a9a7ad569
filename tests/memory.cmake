# Memory usage, ECC and memory-error counters, retired pages, remapped rows and repair status.
qvdev_test(memory SOURCES memory_test.cpp LABELS memory)
