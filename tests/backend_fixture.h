// A simulated host with cards, the control node open as the library opens it, and
// helpers that build backend objects and publish them as the device map.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "card_model.h"
#include "qvsim.h"
#include "t20_interface/t20_card_info.h"

namespace backend_test {

class BackendTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A backend object for a driver handle, from the card model's reply.
  std::unique_ptr<qvdev::T20CardInfo> build(int true_id);
  // Publishes a device map of fresh objects: {handle, true_id} per entry.
  void publish(const std::vector<std::pair<int, int>> &entries);
  void unpublish();

  // Requests of one number that reached the control node, oldest first.
  std::vector<qvsim::LogEntry> sent(uint32_t number) const;

  qvsim::Host host;
  qvsim::Cards cards{host};
};

}  // namespace backend_test
