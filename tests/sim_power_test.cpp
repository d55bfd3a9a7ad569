// The simulated power and frequency requests as a driver client meets them: lists
// written within the capacity offered with their own reported counts, what each
// request offered, the record lengths the driver takes, and the frequency lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card_model.h"
#include "model_power.h"
#include "qvsim.h"

namespace {

// Sends power and frequency requests to the simulated driver and checks both the answered record
// and what the model noted about the request. The fixture adds a card and opens the control node;
// a test then fetches the model layer it needs, scripts its reply where one is wanted, and sends a
// Record. Fields are reached by byte offset, and guard bytes behind the record and in the list
// buffer expose writes past the offered room.
constexpr uint8_t kGuard = 0xA5;

// A record with its head, and guard bytes behind it.
struct Record {
  // Size is the real length of the record and offered is what its head claims; they are separate
  // so that a test can claim a wrong length. The first size bytes are zeroed and 32 guard bytes
  // follow.
  Record(uint32_t size, uint32_t offered, uint16_t handle = 0) : bytes(size + 32, kGuard) {
    std::memset(bytes.data(), 0, size);
    set<uint16_t>(qvsim::kHeadVersion, 6);
    set<uint32_t>(qvsim::kHeadOffered, offered);
    set<uint16_t>(qvsim::kHeadHandle, handle);
  }
  template <class T>
  T at(size_t offset) const {
    T value;
    std::memcpy(&value, &bytes[offset], sizeof(value));
    return value;
  }
  template <class T>
  void set(size_t offset, T value) {
    // memcpy works at any offset, aligned or not.
    std::memcpy(&bytes[offset], &value, sizeof(value));
  }
  std::vector<uint8_t> bytes;
};

class SimPower : public testing::Test {
 protected:
  void SetUp() override {
    cards.add(qvsim::Card::type(26));
    fd = open(qvsim::kControlNode, O_WRONLY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }

  int send(uint32_t number, Record &record) { return ioctl(fd, number, record.bytes.data()); }

  qvsim::Host host;
  // Built from host, so it has to be declared after it.
  qvsim::Cards cards{host};
  int fd = -1;
};

TEST_F(SimPower, ListsStayWithinTheCapacityOfferedAndReportTheirOwnCount) {
  qvsim::PowerModel &power = host.layer<qvsim::PowerModel>();
  power.reply(0, {.power_usage = 120, .temperatures = {{10, 20, 30, 40}, 9}, .voltages = {{1, 2, 3}}});
  std::vector<int8_t> temperatures(4, kGuard);  // room for 2, guards behind
  Record record(qvsim::kPowerInfoSize, qvsim::kPowerInfoSize);
  // Offset 22 carries the capacity on the way in and the reported count on the way out. The reply
  // has four temperatures and a count of 9: two values are written, yet the field ends up as 9.
  record.set<uint8_t>(22, 2);
  record.set<uint64_t>(24, reinterpret_cast<uintptr_t>(temperatures.data()));
  ASSERT_EQ(send(qvsim::kGetPowerInfo, record), 0);
  EXPECT_EQ(temperatures, (std::vector<int8_t>{10, 20, static_cast<int8_t>(kGuard), static_cast<int8_t>(kGuard)}));
  EXPECT_EQ(record.at<uint8_t>(22), 9) << "the reported count, not what was written";
  EXPECT_EQ(record.at<uint16_t>(124), 3) << "a list not offered still reports its count";
  EXPECT_EQ(record.at<uint16_t>(18), 120);
  EXPECT_EQ(record.at<uint32_t>(qvsim::kHeadReturned), qvsim::kPowerInfoSize);
  for (size_t i = qvsim::kPowerInfoSize; i < record.bytes.size(); ++i) EXPECT_EQ(record.bytes[i], kGuard) << i;

  const std::vector<qvsim::PowerOffer> offers = power.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].temperatures, (qvsim::ListOffer{2, true}));
  // Neither capacity nor address was sent for voltages, so the model notes a default offer.
  EXPECT_EQ(offers[0].voltages, qvsim::ListOffer{});
  EXPECT_TRUE(offers[0].others_zero);

  Record dirty(qvsim::kPowerInfoSize, qvsim::kPowerInfoSize);
  dirty.set<uint16_t>(16, 1);  // an output field sent non-zero
  // The request still succeeds; a non-zero output field is only noted in the offer, which the next
  // check reads.
  ASSERT_EQ(send(qvsim::kGetPowerInfo, dirty), 0);
  EXPECT_FALSE(power.offers().back().others_zero);
}

TEST_F(SimPower, MachinePowerOfTheDeviceScopeIsAnswerApart) {
  host.layer<qvsim::PowerModel>().reply(0, {.machine_power = 410, .device_machine_power = 77});
  Record machine(qvsim::kPowerInfoSize, qvsim::kPowerInfoSize);
  ASSERT_EQ(send(qvsim::kGetPowerInfo, machine), 0);
  EXPECT_EQ(machine.at<uint16_t>(34), 410);
  Record device(qvsim::kPowerInfoSize, qvsim::kPowerInfoSize);
  // A 1 at offset 112 selects the device scope; the answer comes back at the same offset 34 in
  // both cases.
  device.set<uint32_t>(112, 1);
  ASSERT_EQ(send(qvsim::kGetPowerInfo, device), 0);
  EXPECT_EQ(device.at<uint16_t>(34), 77);
}

TEST_F(SimPower, TheDriverTakesOnlyItsOwnRecordLengthsAndKnownHandles) {
  // The returned models are not needed here, but the calls put both layers on the host.
  host.layer<qvsim::PowerModel>();
  host.layer<qvsim::FrequencyModel>();
  // Offering 159 for a 160-byte record is refused with EINVAL, and handle 7 with ENODEV since the
  // fixture adds a single card. The last row is the control case that succeeds.
  const struct {
    uint32_t number;
    uint32_t size;
    uint32_t offered;
    uint16_t handle;
    int error;
  } kCases[] = {
      {qvsim::kGetPowerInfo, 160, 159, 0, EINVAL},    {qvsim::kGetPowerInfo, 160, 160, 7, ENODEV},
      {qvsim::kGetFrequencyInfo, 64, 20, 0, EINVAL},  {qvsim::kGetFrequencyInfo, 64, 64, 7, ENODEV},
      {qvsim::kCtrlFrequencyLock, 20, 64, 0, EINVAL}, {qvsim::kGetFrequencyInfo, 64, 64, 0, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.offered);
    Record record(c.size, c.offered, c.handle);
    // Needed for the succeeding row, which expects errno 0 right after rows that set it.
    errno = 0;
    EXPECT_EQ(send(c.number, record), c.error == 0 ? 0 : -1);
    EXPECT_EQ(errno, c.error);
  }
}

TEST_F(SimPower, UnlockThenStatusRoundTripsPerHandle) {
  qvsim::FrequencyModel &clocks = host.layer<qvsim::FrequencyModel>();
  // Byte 16 is the operation: 0 asks for the status, 1 unlocks, and 2 is refused below. Byte 17
  // returns the lock state.
  Record status(20, 20);
  ASSERT_EQ(send(qvsim::kCtrlFrequencyLock, status), 0);
  EXPECT_EQ(status.at<uint8_t>(17), 1) << "locked at first";
  Record unlock(20, 20);
  unlock.set<uint8_t>(16, 1);
  ASSERT_EQ(send(qvsim::kCtrlFrequencyLock, unlock), 0);
  Record again(20, 20);
  ASSERT_EQ(send(qvsim::kCtrlFrequencyLock, again), 0);
  EXPECT_EQ(again.at<uint8_t>(17), 0);
  EXPECT_EQ(clocks.lock_status_of(0), 0);
  Record bad(20, 20);
  bad.set<uint8_t>(16, 2);
  EXPECT_EQ(send(qvsim::kCtrlFrequencyLock, bad), -1);
  // The three are the first status, the unlock and the second status.
  EXPECT_EQ(clocks.lock_offers().size(), 3u) << "an unknown op is refused unrecorded";
}

}  // namespace
