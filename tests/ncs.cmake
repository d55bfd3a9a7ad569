# The card's network services: the client and its builders, node numbers, commands
# on the card, and the link counters and status read from the card.
qvdev_test(ncs_client SOURCES ncs_client_test.cpp INTERNAL LABELS ncs)
qvdev_test(ncs_link SOURCES ncs_link_test.cpp INTERNAL LABELS "ncs;link")
qvdev_test(ncs_exec SOURCES ncs_exec_test.cpp INTERNAL LABELS ncs)
# Pays the bound of one unanswered call.
qvdev_test(ncs_silent SOURCES ncs_silent_test.cpp INTERNAL LABELS ncs)
# Counter reads racing the last release; also under ThreadSanitizer.
qvdev_test(ncs_concurrency SOURCES ncs_concurrency_test.cpp INTERNAL LABELS "ncs;tsan")
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(ncs_trace SOURCES ncs_trace_test.cpp INTERNAL LABELS ncs)
# The network configuration client and the table printers (inner functions): every
# request's bytes, the checks, the printed tables, and no temporary file or process left.
qvdev_test(ncs_config SOURCES ncs_config_test.cpp INTERNAL LABELS ncs)
