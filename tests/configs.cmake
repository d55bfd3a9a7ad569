# Device configurations, the driver's event requests, the VM check and the exports
# of partitioning and virtualisation.
qvdev_test(configs SOURCES configs_test.cpp INTERNAL LABELS configs)
qvdev_test(configs_events SOURCES configs_events_test.cpp INTERNAL
           LABELS configs)
qvdev_test(partition_exports SOURCES partition_exports_test.cpp
           INTERNAL
           LABELS partition)
qvdev_test(partition_vm SOURCES partition_vm_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_vm_trace SOURCES partition_vm_trace_test.cpp
           LABELS partition)
