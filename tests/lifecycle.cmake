# Starting and releasing the library.
qvdev_test(lifecycle SOURCES lifecycle_test.cpp core_child.cpp INTERNAL LABELS lifecycle)
target_link_libraries(lifecycle PRIVATE GTest::gtest_main)
