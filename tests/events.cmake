# XID errors and the event interface: handles, registrations, waits and their
# stress under ThreadSanitizer.
qvdev_test(xid SOURCES xid_test.cpp INTERNAL LABELS events)
qvdev_test(events SOURCES events_test.cpp INTERNAL LABELS events)
# Bounded in time, with a watchdog; CI also runs it under ThreadSanitizer.
qvdev_test(events_stress SOURCES events_stress_test.cpp LABELS "events;tsan")
qvdev_test(events_trace SOURCES events_trace_test.cpp LABELS events)
# A forked child and the event handles it inherits from a parent with a blocked waiter;
# CI also runs it under ThreadSanitizer.
qvdev_test(fork_events SOURCES fork_events_test.cpp LABELS "events;fork;tsan")
