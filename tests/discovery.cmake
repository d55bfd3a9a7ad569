# Device discovery on simulated hosts: the unique-id rule, the bus-address rule, the
# trace lines that tell their cases apart, the card model they run on, and the handles
# that keep naming their cards across rediscoveries.
qvdev_test(discovery_unique_id SOURCES discovery_unique_id_test.cpp
           INTERNAL LABELS discovery)
qvdev_test(discovery_bdf SOURCES discovery_bdf_test.cpp
           INTERNAL LABELS discovery)
qvdev_test(discovery_trace SOURCES discovery_trace_test.cpp INTERNAL LABELS discovery)
qvdev_test(discovery_model SOURCES discovery_model_test.cpp INTERNAL LABELS discovery)
qvdev_test(discovery_handles SOURCES discovery_handles_test.cpp LABELS discovery)
# Gaps in the driver's numbering: a card that left while the others kept their numbers,
# and a new card under the number of one that left.
qvdev_test(discovery_numbering SOURCES discovery_numbering_test.cpp LABELS discovery)
# Queries on a card that does not answer, racing the rediscoveries that carry it over.
qvdev_test(discovery_concurrency SOURCES discovery_concurrency_test.cpp LABELS "discovery;tsan")
# Runs of rediscoveries over every mix of busy cards, failed requests, exclusive mode,
# edge cards and new instances or cards: no handle of a card still there moves.
qvdev_test(discovery_guard SOURCES discovery_guard_test.cpp INTERNAL LABELS discovery)
# Random runs of rediscoveries, judged after each against the promise of card_init: 80
# seeds of eight to twenty rounds, about a minute in all under AddressSanitizer, over
# eight shards of under 10 s so that the parallel suite waits on none for long. With
# every CPU busy a shard takes several times that; the limit only ends a hang.
qvdev_test(discovery_random SOURCES discovery_random_test.cpp LABELS discovery TIMEOUT 600)
