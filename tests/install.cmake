# Installing: the tree `cmake --install` makes, and a C consumer built from it once
# through pkg-config and once through find_package, run under the installed launcher.
add_test(NAME install.consumer
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh
    ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_COMMAND} ${CMAKE_C_COMPILER} ${CMAKE_MAKE_PROGRAM}
    ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBEXECDIR})
set_tests_properties(install.consumer PROPERTIES LABELS install TIMEOUT 300)
