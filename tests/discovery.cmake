# Device discovery on simulated hosts: the unique-id rule, the bus-address rule, the
# trace lines that tell their cases apart, and the card model they run on.
qvdev_test(discovery_unique_id SOURCES discovery_unique_id_test.cpp discovery_fixture.cpp discovery_main.cpp
           INTERNAL LABELS discovery)
