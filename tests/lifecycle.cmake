# Starting and releasing the library.
qvdev_test(lifecycle SOURCES lifecycle_test.cpp INTERNAL LABELS lifecycle)
