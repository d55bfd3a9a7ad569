# The topology queries on the host's CPUs, devices and link ports: affinity and NUMA
# nodes, relationship levels, nearest devices, lowest link, port pairs, connect type
# and the peer-to-peer path.
qvdev_test(topology_queries
  SOURCES topology_affinity_test.cpp topology_relationship_test.cpp topology_links_test.cpp
          topology_queries_fixture.cpp topology_fixture.cpp
  LABELS topology)
# The same queries racing releases and restarts; CI also runs it under ThreadSanitizer.
qvdev_test(topology_queries_concurrency SOURCES topology_queries_concurrency_test.cpp topology_queries_fixture.cpp topology_fixture.cpp
  LABELS "topology;tsan")
