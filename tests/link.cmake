# PXU-Link ports through the driver: the gates, the port count, the copies of each
# reply, the port controls, the far end and the export rows.
qvdev_test(link_ports SOURCES link_gates_test.cpp link_ports_test.cpp LABELS link)
qvdev_test(link_replies SOURCES link_counters_test.cpp link_control_test.cpp link_remote_test.cpp LABELS link)
qvdev_test(link_exports SOURCES link_exports_test.cpp INTERNAL LABELS link)
# The optical module's decode is an inner function; the queries go through the exports.
qvdev_test(link_optical SOURCES link_optical_test.cpp INTERNAL LABELS link)
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(link_trace SOURCES link_trace_test.cpp LABELS link)
# Nested link queries racing starts, releases and rediscoveries; also under ThreadSanitizer.
qvdev_test(link_concurrency SOURCES link_concurrency_test.cpp LABELS "link;tsan")
