# The public header under each language standard it claims (C99 with and without GNU
# extensions, C11, C++11, and C++20 as the library itself), pedantic, with every warning
# an error: a layout pin or a declaration that one of them refuses fails its test.
set(QVDEV_HEADER_STANDARDS "C gnu99" "C c99" "C c11" "CXX c++11" "CXX c++20")
foreach(entry ${QVDEV_HEADER_STANDARDS})
  separate_arguments(entry)
  list(GET entry 0 language)
  list(GET entry 1 standard)
  if(language STREQUAL "C")
    set(compiler ${CMAKE_C_COMPILER})
    set(as c)
  else()
    set(compiler ${CMAKE_CXX_COMPILER})
    set(as c++)
  endif()
  add_test(NAME header.${standard}
    COMMAND ${compiler} -x ${as} -std=${standard} -Wall -Wextra -Wpedantic -Werror -fsyntax-only
      -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/header_compile.c)
  set_tests_properties(header.${standard} PROPERTIES LABELS header)
endforeach()
