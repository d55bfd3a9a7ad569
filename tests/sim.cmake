# The simulated host itself: paths and files, nodes and descriptors, requests, faults
# and the log, the monitor node, calls from another library and from a preloaded
# program, and concurrent use.

# Calls made from a separate shared library, fortified as a release build would be.
add_library(sim_probe SHARED sim_probe.cpp)
target_compile_options(sim_probe PRIVATE -O2 -D_FORTIFY_SOURCE=2)
# A plain program that only meets the host by preloading libqvsim.so.
add_executable(sim_child sim_child.cpp)

qvdev_test(sim_files SOURCES sim_files_test.cpp LABELS sim)
qvdev_test(sim_nodes SOURCES sim_nodes_test.cpp LABELS sim)
qvdev_test(sim_requests SOURCES sim_requests_test.cpp LABELS sim)
qvdev_test(sim_monitor SOURCES sim_monitor_test.cpp LABELS sim)
qvdev_test(sim_process SOURCES sim_process_test.cpp LABELS sim)
target_link_libraries(sim_process PRIVATE sim_probe)
add_dependencies(sim_process sim_child qvsim-reaper)
target_compile_definitions(sim_process PRIVATE
  QVSIM_LIBRARY="$<TARGET_FILE:qvsim>"
  QVSIM_LAUNCHER="${PROJECT_SOURCE_DIR}/sim/run-with-sim.sh"
  SIM_CHILD="$<TARGET_FILE:sim_child>")
qvdev_test(sim_threads SOURCES sim_threads_test.cpp LABELS sim tsan)
qvdev_test(sim_routes SOURCES sim_routes_test.cpp LABELS sim tsan)
# The demo host that a process builds lazily, as under the launcher.
qvdev_test(sim_demo SOURCES sim_demo_test.cpp LABELS sim tsan ENVIRONMENT QVSIM_DEMO=1)
