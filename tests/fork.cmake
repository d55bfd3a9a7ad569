# fork() while threads are inside the library; CI also runs it under ThreadSanitizer.
qvdev_test(fork SOURCES fork_test.cpp LABELS "fork;tsan")
# A forked child and the event handles it inherits from a parent with a blocked waiter.
qvdev_test(fork_events SOURCES fork_events_test.cpp LABELS "fork;events;tsan")
