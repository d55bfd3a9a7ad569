// A simulated host with cards and a started library, for the tests of the exports:
// the cards are added first, then start() runs qvdevInit on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace dispatch_test {

class LibraryTest : public testing::Test {
 protected:
  void TearDown() override;

  // Starts the library on the cards added so far; stop() releases it.
  void start();
  void stop();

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
