# Memory usage, ECC and memory-error counters, retired pages, remapped rows and repair status.
qvdev_test(memory SOURCES memory_test.cpp LABELS memory)
qvdev_test(ecc SOURCES ecc_test.cpp LABELS memory)
# Its allocator returns null for a request too large to serve, for the whole program.
qvdev_test(ecc_allocation SOURCES ecc_allocation_test.cpp LABELS memory)
qvdev_test(retired_pages SOURCES retired_pages_test.cpp LABELS memory)
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(memory_trace SOURCES memory_trace_test.cpp LABELS memory)
# Many threads on one device while another rediscovers; CI also runs it under ThreadSanitizer.
qvdev_test(memory_concurrency SOURCES memory_concurrency_test.cpp LABELS "memory;tsan")
