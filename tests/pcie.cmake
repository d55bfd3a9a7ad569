# PCIe link data and counters; device state, health, heartbeat, codec turbo and reset.
qvdev_test(pcie SOURCES pcie_test.cpp INTERNAL LABELS pcie)
qvdev_test(health SOURCES health_test.cpp INTERNAL LABELS pcie)
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(pcie_trace SOURCES pcie_trace_test.cpp LABELS pcie)
qvdev_test(health_trace SOURCES health_trace_test.cpp
           LABELS pcie)
