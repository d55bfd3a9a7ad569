# Memory usage, ECC and memory-error counters, retired pages, remapped rows and repair status.
qvdev_test(memory SOURCES memory_test.cpp dispatch_fixture.cpp test_main.cpp LABELS memory)
