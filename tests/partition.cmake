# Partitioning and virtualisation: the VM check, the partition exports, the saved
# partition configuration, the SR-IOV mode, the PI instance reports, lookups,
# creation and destruction, the PIM mode and mask, and the container parameters.
qvdev_test(partition_exports SOURCES partition_exports_test.cpp
           INTERNAL
           LABELS partition)
qvdev_test(partition_vm SOURCES partition_vm_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_vm_trace SOURCES partition_vm_trace_test.cpp
           LABELS partition)
qvdev_test(partition_container SOURCES partition_container_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_config SOURCES partition_config_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_sriov SOURCES partition_sriov_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_reports SOURCES partition_reports_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_concurrency SOURCES partition_concurrency_test.cpp
           LABELS partition tsan)
qvdev_test(partition_pim SOURCES partition_pim_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_lookups SOURCES partition_lookups_test.cpp topology_fixture.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_lookups_concurrency SOURCES partition_lookups_concurrency_test.cpp
           LABELS partition tsan)
qvdev_test(partition_instances SOURCES partition_instances_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_spxu SOURCES partition_spxu_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_spxu_reports SOURCES partition_spxu_reports_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_spxu_changes SOURCES partition_spxu_changes_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_spxu_trace SOURCES partition_spxu_trace_test.cpp
           LABELS partition)
qvdev_test(partition_hidden_gate SOURCES partition_hidden_gate_test.cpp INTERNAL
           LABELS partition)
qvdev_test(partition_driver SOURCES partition_driver_test.cpp
           LABELS partition)
qvdev_test(partition_driver_race SOURCES partition_driver_race_test.cpp
           LABELS partition tsan)
qvdev_test(partition_spxu_memory SOURCES partition_spxu_memory_test.cpp
           LABELS partition)
