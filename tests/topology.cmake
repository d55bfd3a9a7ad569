# The PCI topology: the tree from sysfs, names, capabilities, lookups, walks, print.
qvdev_test(topology SOURCES topology_test.cpp topology_exports_test.cpp topology_fixture.cpp LABELS topology)
# Queries racing releases and rebuilds; CI also runs it under ThreadSanitizer.
qvdev_test(topology_concurrency SOURCES topology_concurrency_test.cpp topology_fixture.cpp LABELS "topology;tsan")
# The PCI ID database reader, against its process-wide tables.
qvdev_test(topology_ids SOURCES topology_ids_test.cpp INTERNAL LABELS topology)
# The simulated host's PCI tree as a reader of sysfs meets it.
qvdev_test(sim_pci_tree SOURCES sim_pci_tree_test.cpp LABELS "topology;sim")
