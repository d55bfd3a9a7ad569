# Dispatch layer: the mechanism behind every export, and the identity exports.
qvdev_test(dispatch_mechanism SOURCES dispatch_mechanism_test.cpp INTERNAL LABELS dispatch)
qvdev_test(dispatch_checks SOURCES dispatch_checks_test.cpp INTERNAL LABELS dispatch)
qvdev_test(identity SOURCES identity_test.cpp LABELS identity)
target_include_directories(identity PRIVATE ${PROJECT_SOURCE_DIR}/src)  # the slot list, to know which neighbours are built
# Trace lines are read from a child process that switches verbosity 10 on.
qvdev_test(identity_trace SOURCES identity_trace_test.cpp
           LABELS identity)
