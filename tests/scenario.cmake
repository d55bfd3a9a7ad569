# A program that meets the simulated host only through the launcher, as a user's
# monitoring program does: every built export against the demo host.
add_executable(scenario_demo scenario_demo_test.cpp descriptor_watch.cpp test_main.cpp)
target_link_libraries(scenario_demo PRIVATE qvdev GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
# What a program started with exec lists of the descriptors it received.
# A plain program, without a sanitizer runtime, so that it starts at once.
add_executable(descriptor_list descriptor_list.c)
set_target_properties(descriptor_list PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
target_compile_definitions(scenario_demo PRIVATE QVDEV_DESCRIPTOR_LIST="$<TARGET_FILE:descriptor_list>")
add_dependencies(scenario_demo descriptor_list)
add_dependencies(scenario_demo qvsim)
add_test(NAME scenario.demo_host COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh $<TARGET_FILE:scenario_demo>)
set_tests_properties(scenario.demo_host PROPERTIES
  ENVIRONMENT "QVSIM_LIB=$<TARGET_FILE:qvsim>" LABELS scenario TIMEOUT 120)

# The launcher's scenarios: a count of cards, a card failing its health check and a
# link that goes down while the program runs.
add_executable(scenario_options scenario_options_test.cpp test_main.cpp)
target_link_libraries(scenario_options PRIVATE qvdev GTest::gtest Threads::Threads)
add_dependencies(scenario_options qvsim)
add_test(NAME scenario.demo_options COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh --cards 2 --unhealthy 1
                                            --link-down-after 1 $<TARGET_FILE:scenario_options>)
set_tests_properties(scenario.demo_options PROPERTIES
  ENVIRONMENT "QVSIM_LIB=$<TARGET_FILE:qvsim>" LABELS scenario TIMEOUT 120)

# What a card of the card model answers without any set-up of its layers.
qvdev_test(card_defaults SOURCES card_defaults_test.cpp LABELS scenario)

# The demo host stays consistent: counters that never go backward whatever the read
# rate, the two ends of each link, optics that follow their port, XID events only from
# the failing card; and each PXU-D30 partitioned or not as a whole, for every count of
# cards from 1 to 8.
add_executable(scenario_consistency scenario_consistency_test.cpp test_main.cpp)
target_link_libraries(scenario_consistency PRIVATE qvdev GTest::gtest Threads::Threads)
add_dependencies(scenario_consistency qvsim)
add_test(NAME scenario.demo_consistency COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh --cards 8 --unhealthy 6
                                                --link-down-after 1 $<TARGET_FILE:scenario_consistency>)
set_tests_properties(scenario.demo_consistency PROPERTIES
  ENVIRONMENT "QVSIM_LIB=$<TARGET_FILE:qvsim>" LABELS scenario TIMEOUT 120)
foreach(cards RANGE 1 8)
  add_test(NAME scenario.demo_cards_${cards} COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh --cards ${cards}
                                                     $<TARGET_FILE:scenario_consistency> --gtest_filter=DemoCards.*)
  set_tests_properties(scenario.demo_cards_${cards} PROPERTIES
    ENVIRONMENT "QVSIM_LIB=$<TARGET_FILE:qvsim>" LABELS scenario TIMEOUT 120)
endforeach()
