# Queries racing starts, releases and rediscoveries; CI also runs it under ThreadSanitizer.
qvdev_test(concurrency SOURCES concurrency_test.cpp LABELS "concurrency;tsan")
