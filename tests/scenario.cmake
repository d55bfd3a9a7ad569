# Programs that meet the simulated host only through the launcher, as a user's
# monitoring program does.

# One test run under the launcher: NAME, then the launcher's options, the program and
# its arguments. The time limits only end a hang: with every CPU busy a run takes many
# times its time alone (demo_consistency over 300 s, 4 s alone).
function(qvdev_demo_run name)
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QVSIM_LIB=$<TARGET_FILE:qvsim>" LABELS scenario TIMEOUT 600)
endfunction()

function(qvdev_demo_program target)
  add_executable(${target} ${ARGN} test_main.cpp)
  target_link_libraries(${target} PRIVATE qvdev GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(${target} qvsim)
endfunction()

# Every built export against the demo host.
qvdev_demo_program(scenario_demo scenario_demo_test.cpp descriptor_watch.cpp)
# What a program started with exec lists of the descriptors it received.
# A plain program, without a sanitizer runtime, so that it starts at once.
add_executable(descriptor_list descriptor_list.c)
set_target_properties(descriptor_list PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
target_compile_definitions(scenario_demo PRIVATE QVDEV_DESCRIPTOR_LIST="$<TARGET_FILE:descriptor_list>")
add_dependencies(scenario_demo descriptor_list)
qvdev_demo_run(scenario.demo_host $<TARGET_FILE:scenario_demo>)

# The demo host's partitions under the launcher: one identity per instance, an
# instance made like the demo's own, and the driver's refusals.
add_executable(scenario_partition scenario_partition_test.cpp test_main.cpp)
target_link_libraries(scenario_partition PRIVATE qvdev GTest::gtest Threads::Threads)
add_dependencies(scenario_partition qvsim)
add_test(NAME scenario.demo_partitions COMMAND bash ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh
                                               $<TARGET_FILE:scenario_partition>)
set_tests_properties(scenario.demo_partitions PROPERTIES
  ENVIRONMENT "QVSIM_LIB=$<TARGET_FILE:qvsim>" LABELS scenario TIMEOUT 600)

# The launcher's scenarios: a count of cards, a card failing its health check and a
# link that goes down while the program runs.
qvdev_demo_program(scenario_options scenario_options_test.cpp)
qvdev_demo_run(scenario.demo_options --cards 2 --unhealthy 1 --link-down-after 1
               $<TARGET_FILE:scenario_options>)

# What a card of the card model answers without any set-up of its layers.
qvdev_test(card_defaults SOURCES card_defaults_test.cpp LABELS scenario)

# The demo host stays consistent: counters that never go backward whatever the read
# rate, the two ends of each link, optics that follow their port, XID events only from
# the failing card; and each PXU-D30 partitioned or not as a whole, for every count of
# cards from 1 to 8.
qvdev_demo_program(scenario_consistency scenario_consistency_test.cpp)
qvdev_demo_run(scenario.demo_consistency --cards 8 --unhealthy 6 --link-down-after 1
               $<TARGET_FILE:scenario_consistency>)
# Its comparisons wait for reads that fit in one moment of the demo host, which a
# machine busy starting processes may not allow for minutes.
set_tests_properties(scenario.demo_consistency PROPERTIES TIMEOUT 1800)
foreach(cards RANGE 1 8)
  qvdev_demo_run(scenario.demo_cards_${cards} --cards ${cards}
                 $<TARGET_FILE:scenario_consistency> --gtest_filter=DemoCards.*)
endforeach()
