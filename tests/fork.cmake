# fork() while threads are inside the library; CI also runs it under ThreadSanitizer.
qvdev_test(fork SOURCES fork_test.cpp LABELS "fork;tsan")
