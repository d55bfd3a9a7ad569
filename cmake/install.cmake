# What `cmake --install` puts under the prefix, in two components:
#   library    the header, the library with its SONAME links, a pkg-config file, a
#              CMake package (qvdev::qvdev), the license and the example monitor with
#              a build file of its own (share/doc/qvdev/examples);
#   simulator  the simulated host libqvsim.so, its launcher qvsim-run and the
#              launcher's qvsim-reaper, which a production package leaves out (`cmake --install --component library`).
# Every installed path is relative to the prefix, so `cmake --install --prefix DIR`
# and DESTDIR both give a working tree; `--strip` strips both libraries.
include(CMakePackageConfigHelpers)

foreach(dir LIBDIR BINDIR LIBEXECDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix: the pkg-config file and qvsim-run find the prefix from where they lie")
  endif()
endforeach()

install(TARGETS qvdev EXPORT qvdevTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/qvdev.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)

set(QVDEV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvdev)
install(EXPORT qvdevTargets NAMESPACE qvdev:: FILE qvdevTargets.cmake DESTINATION ${QVDEV_CMAKE_DIR} COMPONENT library)
configure_package_config_file(cmake/qvdevConfig.cmake.in qvdevConfig.cmake INSTALL_DESTINATION ${QVDEV_CMAKE_DIR})
# A new major changes the SONAME, so only the same major satisfies a request.
write_basic_package_version_file(qvdevConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qvdevConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/qvdevConfigVersion.cmake
  DESTINATION ${QVDEV_CMAKE_DIR} COMPONENT library)

# The pkg-config file finds the prefix from its own place (pcfiledir), so it stays
# right when the prefix is given only at install time.
set(QVDEV_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QVDEV_PC_TO_PREFIX /prefix/${QVDEV_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" QVDEV_PC_TO_PREFIX "${QVDEV_PC_TO_PREFIX}")
configure_file(cmake/qvdev.pc.in qvdev.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qvdev.pc DESTINATION ${QVDEV_PKGCONFIG_DIR} COMPONENT library)

# The simulated host: a preload library that nothing links against, the repo's
# launcher under a name of its own, and the launcher's reaper, which only the launcher
# starts; the launcher is told where the other two lie from its directory. A build
# without it (QVDEV_SIM=OFF) has no simulator component.
if(QVDEV_SIM)
  install(TARGETS qvsim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator)
  install(TARGETS qvsim-reaper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR} COMPONENT simulator)
  file(RELATIVE_PATH QVSIM_INSTALLED_LIBDIR /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH QVSIM_INSTALLED_REAPER /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBEXECDIR}/qvsim-reaper)
  configure_file(sim/run-with-sim.sh qvsim-run @ONLY)
  install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/qvsim-run DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
endif()

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qvdev COMPONENT library)
install(FILES examples/monitor.c examples/CMakeLists.txt DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qvdev/examples
  COMPONENT library)
