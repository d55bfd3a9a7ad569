# Backend interface and object: the slot list, the cached card data, the slot name
# scan, the feature check and the standard request sequence.
qvdev_test(backend_slots SOURCES backend_slots_test.cpp INTERNAL LABELS backend)
qvdev_test(backend_card_info
  SOURCES backend_card_info_test.cpp INTERNAL LABELS backend)
qvdev_test(backend_request
  SOURCES backend_request_test.cpp INTERNAL LABELS backend)
qvdev_test(backend_concurrency
  SOURCES backend_concurrency_test.cpp INTERNAL LABELS backend tsan)
