// Export rows for the tests of the dispatch exports: one row per export says which
// pointers it tests, whether it tests a version word, in which order its checks
// run, whether it stores failures and whether it takes only the low byte of a
// handle; two loops probe every row and hold it to what it says.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "dispatch_fixture.h"

namespace test_support {

// One call of an export: the argument position given as null (0: none), the version
// word of every record (and the value of every plain int output, so that a version
// test on the wrong argument shows), and the handle.
struct Probe {
  int null_arg = 0;
  uint32_t version = 6;
  int handle = 0;
};

template <typename T>
T *arg(const Probe &p, int position, T &storage) {
  return p.null_arg == position ? nullptr : &storage;
}

template <typename T>
T record(const Probe &p) {
  T value;
  std::memset(&value, 0, sizeof(value));
  value.version = p.version;
  return value;
}

inline int number(const Probe &p) { return static_cast<int>(p.version); }

enum class Order { Standard, HandleFirst, VersionBeforeHandle };

struct Row {
  const char *name;
  int slot;
  int (*call)(const Probe &);
  std::vector<int> tested;    // pointer arguments that must not be null, in the order tested
  std::vector<int> untested;  // pointer arguments passed on as they are
  bool versioned;
  Order order;
  bool stores;
  bool low_byte;  // handle used through its low byte only
  // Public queries it makes as a caller would store their own failures, also when the
  // export succeeds: the last error after a success is their tests' to check.
  bool nested_stores = false;
  // Discoveries the operation runs itself once the checks pass.
  size_t own_discoveries = 0;
};

// (record *, int dev) with every standard step.
#define RECORD_ROW(fn, type, slot)                                                                  \
  ::test_support::Row {                                                                             \
#fn, slot,                                                                                        \
        [](const ::test_support::Probe &p) {                                                         \
          auto r = ::test_support::record<type>(p);                                                  \
          return fn(::test_support::arg(p, 1, r), p.handle);                                         \
        },                                                                                            \
        {1}, {}, true, ::test_support::Order::Standard, true, false \
  }

// What an export answers once its checks pass, when that is fixed: nullopt means
// whatever its operation answers (but never a result of the checks).
using PassedResult = std::optional<int> (*)(const Row &);

// 10 while the row's slot is pending; else left to the operation's own tests.
std::optional<int> pendingAnswers10(const Row &row);

class ExportRowsTest : public LibraryTest {
 protected:
  void everyRowAnswers4BeforeStart(const std::vector<Row> &rows);
  void checksRunAsEachRowSays(const std::vector<Row> &rows, PassedResult passed = pendingAnswers10);

  size_t mapSize();
};

}  // namespace test_support
