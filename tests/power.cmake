# Power, thermal, throttle and clock readers, and the exports of power, thermal,
# clocks and utilisation.
qvdev_test(power_exports SOURCES power_exports_test.cpp INTERNAL LABELS power)
qvdev_test(power SOURCES power_test.cpp INTERNAL LABELS power)
qvdev_test(clocks SOURCES clocks_test.cpp LABELS power)
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(power_trace SOURCES power_trace_test.cpp LABELS power)
qvdev_test(sim_power SOURCES sim_power_test.cpp LABELS power sim)
