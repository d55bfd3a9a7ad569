// A simulated host with cards, the control node open as the library opens it, and
// what discovery published: the device map, the count and the requests sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace discovery_test {

// One entry of the published device map.
struct MapEntry {
  int key;
  int true_id;
  std::string node_path;

  bool operator==(const MapEntry &) const = default;
  friend std::ostream &operator<<(std::ostream &out, const MapEntry &entry) {
    return out << "{" << entry.key << ", " << entry.true_id << ", \"" << entry.node_path << "\"}";
  }
};

// A test name from a case description: "a node of mode 0640" -> "ANodeOfMode0640".
std::string caseName(const char *text);

class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a discovery as the lifecycle does: under the API mutex, control node open. With
  // a map published it is a rediscovery, which publishes nothing when it fails.
  int discover();
  // The same with the control node closed.
  int discoverWithoutControlNode();

  // Unpublishes the map as the last release does: the next discovery is a first one.
  void releaseMap();

  // The published map in key order; empty when none is published.
  std::vector<MapEntry> published() const;
  int userCardCount() const;

  // Requests of one number that reached the control node, optionally of one handle.
  size_t sent(uint32_t number) const;
  size_t sent(uint32_t number, uint16_t handle) const;

  // Makes every later discovery fall back to the bus-address rule.
  void failDriverInfo();

  qvsim::Host host;
  qvsim::Cards cards{host};
};

}  // namespace discovery_test
