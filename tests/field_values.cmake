# The field-value interface: many typed values of one device in one call.
qvdev_test(field_values SOURCES field_values_test.cpp INTERNAL LABELS dispatch)
# Threads with caches of their own while another rediscovers; CI also runs it under ThreadSanitizer.
qvdev_test(field_values_concurrency SOURCES field_values_concurrency_test.cpp LABELS "dispatch;tsan")
