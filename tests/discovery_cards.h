// Two cards as the tests of handles across rediscoveries build them, and what the
// exports say of them on any host: the count, each handle's serial, the look-up by
// serial, and whether a change through a handle reaches its own card alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "model_setters.h"
#include "qvdev.h"

namespace discovery_test {

// The device-info request carries the unique id it asks for at offset 32.
inline constexpr size_t kAskedUniqueId = 32;
inline constexpr uint32_t kInstanceUid = 0x12300001;
inline constexpr uint16_t kInstance = 0x100;
inline constexpr uint64_t kSn0 = 0x5A5A0000;
inline constexpr uint64_t kSn1 = 0x5A5A0001;
inline constexpr char kSerial0[] = "00005A5A0000";
inline constexpr char kSerial1[] = "00005A5A0001";

// What the exports say of the cards, for the tests of any host.
inline int deviceCount() {
  qvdevDeviceCount_t count{};
  count.version = 1;
  EXPECT_EQ(qvdevGetDeviceCount(&count), QVDEV_SUCCESS);
  return static_cast<int>(count.deviceCount);
}
inline int handleOf(const char *serial) {
  int handle = -1;
  EXPECT_EQ(qvdevGetDeviceHandleBySerial(serial, &handle), QVDEV_SUCCESS) << serial;
  return handle;
}
inline int computeMode(int dev) {
  qvdevComputeMode_t mode{.version = 6, .mode = 0};
  return qvdevGetComputeMode(&mode, dev) == QVDEV_SUCCESS ? static_cast<int>(mode.mode) : -1;
}
// The serial number that a handle answers; 0 when it answers none.
inline uint64_t serialOf(int dev) {
  qvdevCardSN_t sn{};
  sn.version = 1;
  return qvdevGetCardSN(&sn, dev) == QVDEV_SUCCESS ? sn.serialNumber : 0;
}
inline std::string serialText(uint64_t sn) {
  char text[24];
  std::snprintf(text, sizeof(text), "%012llX", static_cast<unsigned long long>(sn));
  return text;
}

// Two cards of serials kSn0 and kSn1, as each test's host builds them, and what the
// exports say of them.
class TwoCards : public test_support::LibraryTest {
 protected:
  // The count, and each handle's serial and its look-up by serial, in handle order.
  static void expectHandlesName(const std::vector<uint64_t> &serials) {
    EXPECT_EQ(deviceCount(), static_cast<int>(serials.size()));
    for (size_t dev = 0; dev < serials.size(); ++dev) {
      EXPECT_EQ(serialOf(static_cast<int>(dev)), serials[dev]) << "handle " << dev;
      EXPECT_EQ(handleOf(serialText(serials[dev]).c_str()), static_cast<int>(dev));
    }
  }
  // A change through each device handle i reaches driver handle cards[i] alone.
  void expectChangesReachTheirCards(const std::vector<uint16_t> &cards_by_handle) {
    for (size_t dev = 0; dev < cards_by_handle.size(); ++dev) {
      std::vector<uint16_t> others;
      for (uint16_t card : cards_by_handle) {
        if (card != cards_by_handle[dev]) others.push_back(card);
      }
      expectChangeReachesOnly(static_cast<int>(dev), cards_by_handle[dev], others);
    }
  }

  // A change through a handle reaches its card (that driver handle) and none of `others`.
  void expectChangeReachesOnly(int dev, uint16_t card, const std::vector<uint16_t> &others) {
    SCOPED_TRACE(testing::Message() << "a change through handle " << dev);
    qvsim::SetterModel &setters = host.layer<qvsim::SetterModel>();
    setters.compute_mode(card, 0);
    for (uint16_t other : others) setters.compute_mode(other, 0);
    qvdevComputeMode_t mode{.version = 6, .mode = 3};
    ASSERT_EQ(qvdevSetComputeMode(&mode, dev), QVDEV_SUCCESS);
    EXPECT_EQ(setters.compute_mode_of(card), 3u);
    for (uint16_t other : others) EXPECT_EQ(setters.compute_mode_of(other), 0u) << "driver handle " << other;
  }

  // A rediscovery that an export starts for an instance handle missing from the map.
  void rediscover() {
    const size_t before = discoveries();
    EXPECT_EQ(computeMode(0x200), -1) << "no instance 2";
    ASSERT_EQ(discoveries(), before + 1);
  }

  void restart() {
    stop();
    host.clear_faults();
    host.clear_log();
  }
};

inline constexpr uint32_t kCard0Uid = 0x12300000;

// Two cards, each with partition instance 1 as a virtual function, so that the
// bus-address rule lists the instances too (handles 0x100 and 0x101).
class BusyCard : public TwoCards {
 protected:
  static constexpr int kNewInstance = 3;
  static constexpr uint64_t kSerials[] = {kSn0, kSn1};

  void SetUp() override {
    cards.add(qvsim::Card::type(26).serial(kSn0).unique_id(kCard0Uid).instance(vfInstance(1)));
    cards.add(qvsim::Card::type(26).serial(kSn1).instance(vfInstance(1)));
  }
  static qvsim::Instance vfInstance(int id) { return qvsim::Instance::id(id).virtual_function(); }
  static int instanceHandle(int id, int dev) { return id << 8 | dev; }

  // Each handle answers its own card's serial, and the lookup by serial gives it back.
  static void expectEveryHandleNamesItsCard() { expectHandlesName({kSerials[0], kSerials[1]}); }
  // Card-info requests of a driver handle in the log, and those of them that failed.
  size_t cardInfoSent(uint16_t handle, bool failed) const {
    size_t count = 0;
    for (const qvsim::LogEntry &entry : sent(qvsim::kGetCardInfo)) {
      count += entry.handle == handle && (!failed || entry.error != 0);
    }
    return count;
  }
};

}  // namespace discovery_test
