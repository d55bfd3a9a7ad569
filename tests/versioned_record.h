// A caller's record as a program fills it before a query: zero, with the current
// record version in its version word.
#pragma once

#include <cstring>

#include "qvdev.h"

namespace test_records {

template <class Record>
Record versioned() {
  Record record;
  std::memset(&record, 0, sizeof(record));
  record.version = QVDEV_RECORD_VERSION;
  return record;
}

}  // namespace test_records
