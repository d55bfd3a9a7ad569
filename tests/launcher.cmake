# The launcher in front of wrappers, shells and scripts: each program of a run gets
# the demo host, and none leaves its files behind.
add_executable(launcher_probe launcher_probe.c)
target_link_libraries(launcher_probe PRIVATE qvdev)
add_dependencies(launcher_probe qvsim)
add_test(NAME launcher.any_program
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_test.sh ${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh
    $<TARGET_FILE:qvsim> $<TARGET_FILE:launcher_probe>)
set_tests_properties(launcher.any_program PROPERTIES LABELS launcher TIMEOUT 120)
