# The randomized stress; CI runs it under AddressSanitizer (with the membarrier
# readers) and under ThreadSanitizer (with the sequentially consistent readers).
qvdev_test(stress SOURCES stress_test.cpp LABELS "stress;tsan")
