# The setters of power limit, defaults, frequency, compute mode and the retired-pages
# operation, peak performance and chassis data, and the exports of the setters.
qvdev_test(setter_exports SOURCES setters_exports_test.cpp INTERNAL LABELS setters)
qvdev_test(setters SOURCES setters_test.cpp INTERNAL LABELS setters)
qvdev_test(chassis SOURCES chassis_test.cpp LABELS setters)
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(setters_trace SOURCES setters_trace_test.cpp LABELS setters)
