# The card's network services: the client and its builders, node numbers, commands
# on the card, and the link counters and status read from the card.
qvdev_test(ncs_client SOURCES ncs_client_test.cpp INTERNAL LABELS ncs)
qvdev_test(ncs_link SOURCES ncs_link_test.cpp INTERNAL LABELS "ncs;link")
