# Device configurations and the driver's event requests.
qvdev_test(configs SOURCES configs_test.cpp INTERNAL LABELS configs)
qvdev_test(configs_events SOURCES configs_events_test.cpp INTERNAL
           LABELS configs)
