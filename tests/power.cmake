# Power, thermal, throttle and clock readers, and the exports of power, thermal,
# clocks and utilisation.
qvdev_test(power_exports SOURCES power_exports_test.cpp export_rows.cpp dispatch_fixture.cpp test_main.cpp INTERNAL
           LABELS power)
qvdev_test(power SOURCES power_test.cpp dispatch_fixture.cpp test_main.cpp INTERNAL LABELS power)
qvdev_test(clocks SOURCES clocks_test.cpp dispatch_fixture.cpp test_main.cpp LABELS power)
