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

# The demo host's partitions under the launcher: one identity per instance, an
# instance made like the demo's own, and the driver's refusals.
add_executable(scenario_partition scenario_partition_test.cpp test_main.cpp)
target_link_libraries(scenario_partition PRIVATE qvdev GTest::gtest Threads::Threads)
add_dependencies(scenario_partition qvsim)
add_test(NAME scenario.demo_partitions COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh
                                               $<TARGET_FILE:scenario_partition>)
set_tests_properties(scenario.demo_partitions PROPERTIES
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
