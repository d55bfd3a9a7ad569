# Library core: names and the last error, tracing, transport, monitor channel,
# process helpers, and the export list of the shared library.
qvdev_test(core_names SOURCES core_names_test.cpp INTERNAL LABELS core tsan)
qvdev_test(core_trace SOURCES core_trace_test.cpp INTERNAL LABELS core tsan)
qvdev_test(core_transport SOURCES core_transport_test.cpp INTERNAL LABELS core)
qvdev_test(core_qvmon SOURCES core_qvmon_test.cpp INTERNAL LABELS core tsan)
qvdev_test(core_process SOURCES core_process_test.cpp INTERNAL LABELS core)

# exports.txt lists one exported function per line; whoever adds an export adds its line.
qvdev_test(core_exports SOURCES exports_test.cpp LABELS core)
target_compile_definitions(core_exports PRIVATE
  QVDEV_NM="${CMAKE_NM}"
  QVDEV_LIBRARY="$<TARGET_FILE:qvdev>"
  QVDEV_SYMBOL_VERSION="${QVDEV_SYMBOL_VERSION}"
  QVDEV_EXPORTS_LIST="${CMAKE_CURRENT_SOURCE_DIR}/exports.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)
