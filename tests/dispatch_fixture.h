// A simulated host with cards and a started library, for the tests of the exports:
// the cards are added first, then start() discovers them as the library's start
// does, and the last error can be planted and read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace dispatch_test {

inline constexpr uint32_t kPlanted = 99;  // a last error that no export stores

class LibraryTest : public testing::Test {
 protected:
  void TearDown() override;

  // Starts the library on the cards added so far.
  void start();
  void stop();

  // The calling thread's last error, without clearing it.
  static uint32_t lastError();
  static void plantLastError(uint32_t code = kPlanted);

  // Discoveries that reached the driver so far.
  size_t discoveries() const;
  // Requests of one number that reached the control node, oldest first.
  std::vector<qvsim::LogEntry> sent(uint32_t number) const;

  qvsim::Host host;
  qvsim::Cards cards{host};

 private:
  bool started_ = false;
};

}  // namespace dispatch_test
