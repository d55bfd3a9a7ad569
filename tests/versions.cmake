# Versions, the device count and the handle lookups.
qvdev_test(versions SOURCES versions_test.cpp LABELS versions)
qvdev_test(versions_internal SOURCES versions_internal_test.cpp INTERNAL LABELS versions)
qvdev_test(lookups SOURCES lookups_test.cpp LABELS versions)
# Trace lines are read from a child process that switches verbosity 10 on.
qvdev_test(versions_trace SOURCES versions_trace_test.cpp
           LABELS versions)
