# Core, tiny-core, device-CPU and codec utilisation, the CPU sampling interval, and
# the process lists.
qvdev_test(utilisation SOURCES utilisation_test.cpp LABELS utilisation)
qvdev_test(codec_util SOURCES codec_util_test.cpp LABELS utilisation)
qvdev_test(processes SOURCES processes_test.cpp INTERNAL LABELS utilisation)
# Its allocator returns null for a request too large to serve, for the whole program.
qvdev_test(processes_allocation SOURCES processes_allocation_test.cpp LABELS utilisation)
# Trace lines are read from a child process that switches verbosity 10 and 11 on.
qvdev_test(utilisation_trace SOURCES utilisation_trace_test.cpp LABELS utilisation)
# Many threads on one device while another rediscovers; CI also runs it under ThreadSanitizer.
qvdev_test(utilisation_concurrency SOURCES utilisation_concurrency_test.cpp LABELS "utilisation;tsan")
