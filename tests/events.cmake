# XID errors and the event interface: handles, registrations, waits and their
# stress under ThreadSanitizer.
qvdev_test(xid SOURCES xid_test.cpp INTERNAL LABELS events)
