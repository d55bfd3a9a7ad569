# Dispatch layer: the mechanism behind every export, and the identity exports.
qvdev_test(dispatch_mechanism SOURCES dispatch_mechanism_test.cpp dispatch_main.cpp INTERNAL LABELS dispatch)
qvdev_test(dispatch_checks SOURCES dispatch_checks_test.cpp dispatch_fixture.cpp dispatch_main.cpp INTERNAL LABELS dispatch)
