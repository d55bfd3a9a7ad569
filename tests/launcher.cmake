# The launcher in front of wrappers, shells and scripts: each program of a run gets
# the demo host, and none leaves its files behind. The tests run the launcher as
# `cmake --install` lays it out (qvsim-run beside the installed libqvsim.so), in a
# prefix of the build tree that the first test makes. Their time limits only end a hang:
# each starts many programs under the launcher, and with every CPU busy takes several
# times its time alone (launcher.stops 570 s, 80 s alone).
set(QVSIM_TEST_PREFIX ${CMAKE_BINARY_DIR}/launcher-prefix)
set(QVSIM_INSTALLED_LAUNCHER ${QVSIM_TEST_PREFIX}/${CMAKE_INSTALL_BINDIR}/qvsim-run)
set(QVSIM_INSTALLED_LIB ${QVSIM_TEST_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libqvsim.so)
# A program of the library that the tests run under the launcher.
function(launcher_program name)
  add_executable(${name} ${name}.c)
  target_link_libraries(${name} PRIVATE qvdev ${ARGN})
  add_dependencies(${name} qvsim)
endfunction()

add_test(NAME launcher.install
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${QVSIM_TEST_PREFIX} --component simulator)
set_tests_properties(launcher.install PROPERTIES FIXTURES_SETUP launcher_prefix LABELS launcher)

launcher_program(launcher_probe)
add_test(NAME launcher.any_program
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_test.sh ${QVSIM_INSTALLED_LAUNCHER}
    ${QVSIM_INSTALLED_LIB} $<TARGET_FILE:launcher_probe>)
set_tests_properties(launcher.any_program PROPERTIES LABELS launcher TIMEOUT 600 FIXTURES_REQUIRED launcher_prefix)

# The launcher's scenario: its options refused or taken, the run's clock in the
# heartbeat, the counters of the scenario's link for a program started after the drop.
launcher_program(launcher_counters)
foreach(case options clock link_down)
  add_test(NAME launcher.scenario_${case}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_scenario_test.sh ${QVSIM_INSTALLED_LAUNCHER}
      ${QVSIM_INSTALLED_LIB} $<TARGET_FILE:launcher_probe> $<TARGET_FILE:launcher_counters> ${case})
  set_tests_properties(launcher.scenario_${case} PROPERTIES LABELS launcher TIMEOUT 600 FIXTURES_REQUIRED launcher_prefix)
endforeach()

# A program that runs for long: its rediscoveries, releases and starts keep no memory
# that grows with their number.
launcher_program(launcher_memory)
add_test(NAME launcher.memory
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_memory_test.sh ${QVSIM_INSTALLED_LAUNCHER}
    ${QVSIM_INSTALLED_LIB} $<TARGET_FILE:launcher_memory>)
set_tests_properties(launcher.memory PROPERTIES LABELS launcher TIMEOUT 300 FIXTURES_REQUIRED launcher_prefix)

# The processes of a program under the launcher: forked children that end with exit(),
# failed execs, and children that outlive a parent that exits or execs.
launcher_program(launcher_process_probe Threads::Threads)
add_test(NAME launcher.processes
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_process_test.sh ${QVSIM_INSTALLED_LAUNCHER}
    ${QVSIM_INSTALLED_LIB} $<TARGET_FILE:launcher_process_probe>)
# Its forks and exits are ThreadSanitizer's too: the tsan preset builds the probe.
set_tests_properties(launcher.processes PROPERTIES LABELS "launcher;tsan" TIMEOUT 900 FIXTURES_REQUIRED launcher_prefix)
set_property(GLOBAL APPEND PROPERTY QVDEV_TSAN_TESTS launcher_process_probe)

# Stops and continues of the program and the launcher, in every order and spacing.
add_test(NAME launcher.stops
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_stops_test.sh ${QVSIM_INSTALLED_LAUNCHER} ${QVSIM_INSTALLED_LIB})
set_tests_properties(launcher.stops PROPERTIES LABELS launcher TIMEOUT 1800 FIXTURES_REQUIRED launcher_prefix)

# The program as a job of an interactive shell on a terminal: Ctrl-Z, `fg` and `bg`
# continue it once each, also under a launcher inside a run.
add_executable(launcher_pty launcher_pty.c)
add_executable(launcher_continues launcher_continues.c)
add_test(NAME launcher.job
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/launcher_job_test.sh ${QVSIM_INSTALLED_LAUNCHER} ${QVSIM_INSTALLED_LIB}
    $<TARGET_FILE:launcher_pty> $<TARGET_FILE:launcher_continues>)
set_tests_properties(launcher.job PROPERTIES LABELS launcher TIMEOUT 600 FIXTURES_REQUIRED launcher_prefix)
