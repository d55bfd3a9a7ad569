# The on-card messaging library against the simulated rpmsg host: wire format,
# endpoints, the receive thread, requests and remote calls, commands and files.
qvdev_test(ipcm_wire SOURCES ipcm_wire_test.cpp test_main.cpp INTERNAL LABELS ipcm)
qvdev_test(ipcm_endpoints SOURCES ipcm_endpoint_test.cpp test_main.cpp INTERNAL LABELS ipcm)
qvdev_test(ipcm_calls SOURCES ipcm_calls_test.cpp test_main.cpp INTERNAL LABELS ipcm tsan)
qvdev_test(ipcm_services SOURCES ipcm_services_test.cpp test_main.cpp INTERNAL LABELS ipcm)
qvdev_test(ipcm_concurrency SOURCES ipcm_concurrency_test.cpp test_main.cpp INTERNAL LABELS ipcm tsan)
qvdev_test(ipcm_export SOURCES ipcm_export_test.cpp test_main.cpp LABELS ipcm)
# Counter reads of a parent's threads and of its forked children on one card at once;
# also under ThreadSanitizer.
qvdev_test(ipcm_fork SOURCES ipcm_fork_test.cpp test_main.cpp INTERNAL LABELS ipcm tsan)
# Signals sent to the process while receive threads and the host's threads run; also
# under ThreadSanitizer.
qvdev_test(ipcm_signals SOURCES ipcm_signals_test.cpp test_main.cpp INTERNAL LABELS ipcm tsan)
