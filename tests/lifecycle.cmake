# Starting and releasing the library.
qvdev_test(lifecycle SOURCES lifecycle_test.cpp INTERNAL LABELS lifecycle)
# Exports that take the library's lock, called from a command's output callback alone
# and while another thread makes the last release; also under ThreadSanitizer.
qvdev_test(lifecycle_callback SOURCES lifecycle_callback_test.cpp INTERNAL LABELS lifecycle tsan)
