# Queries racing starts, releases and rediscoveries; CI also runs it under ThreadSanitizer.
qvdev_test(concurrency SOURCES concurrency_test.cpp LABELS "concurrency;tsan")
target_link_libraries(concurrency PRIVATE GTest::gtest_main)
