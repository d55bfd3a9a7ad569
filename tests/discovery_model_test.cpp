// The card model that discovery runs on: its nodes carry the ids the library
// derives, and its answers stay within what the caller offered.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "card_model.h"
#include "common/discovery.h"
#include "qvsim.h"

namespace {

using qvsim::Card;
using qvsim::Cards;

// Drives the simulated cards with raw ioctl and stat calls, without going through a library start.
// Each test adds cards to the host, then stats their nodes or fills a request record field by
// field at fixed byte offsets and sends it through the control descriptor. Answers land in the
// record itself or in a buffer whose address the record carries; buffers preset to 0xEE show which
// bytes were left alone. The host is declared before the cards because they are built on it, and
// so it also outlives them.
class CardModelTest : public testing::Test {
 protected:
  // If the open fails, ctl_ is negative: each ioctl through it then fails, and TearDown has
  // nothing to close.
  void SetUp() override { ctl_ = ::open(qvsim::kControlNode, O_WRONLY); }
  void TearDown() override {
    if (ctl_ >= 0) ::close(ctl_);
  }

  qvsim::Host host;
  Cards cards{host};
  int ctl_ = -1;
};

TEST_F(CardModelTest, NodesCarryTheUniqueIdsOfTheirCards) {
  cards.add(Card::type(20).unique_id(0x2A500007));
  cards.add(Card::type(26).instance(qvsim::Instance::id(1).unique_id(0x31400002)));
  struct stat device {
  }, instance{};
  ASSERT_EQ(::stat(Cards::device_node(0).c_str(), &device), 0);
  ASSERT_EQ(::stat(Cards::instance_node(1, 1).c_str(), &instance), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));
  EXPECT_EQ(qvdev::nodeUniqueId(device.st_rdev), 0x2A500007u);
  EXPECT_EQ(qvdev::nodeUniqueId(instance.st_rdev), 0x31400002u);
}

TEST_F(CardModelTest, AnswersStayWithinTheLengthOffered) {
  cards.add(Card::type(20).model_name("PXU-B30").part_number("P-1").info_length(296));
  std::array<uint8_t, 296> record;
  record.fill(0xEE);
  const uint16_t version = 6;
  const uint32_t offered = 100, returned = 0;
  std::memcpy(record.data(), &version, sizeof(version));
  std::memcpy(record.data() + 4, &offered, sizeof(offered));
  std::memcpy(record.data() + 8, &returned, sizeof(returned));
  // Bytes 12 and 13 hold the card handle, so clearing them asks for card 0; the 0xEE fill would
  // otherwise name handle 0xEEEE.
  std::memset(record.data() + 12, 0, 4);
  ASSERT_EQ(::ioctl(ctl_, qvsim::kGetCardInfo, record.data()), 0);
  uint32_t card_type;
  std::memcpy(&card_type, record.data() + 76, sizeof(card_type));
  EXPECT_EQ(card_type, 20u);
  // The card's info is 296 bytes long but only 100 were offered, so bytes 100 to 295 must keep the
  // fill.
  for (size_t at = 100; at < record.size(); ++at) ASSERT_EQ(record[at], 0xEE) << "written at " << at;
}

TEST_F(CardModelTest, SupportTableFillsOnlyItsCapacity) {
  cards.add(Card::type(20));
  alignas(8) std::array<uint8_t, 32 + 53> record{};
  std::array<uint8_t, 53> table;
  table.fill(0xEE);
  const uint16_t version = 6;
  const uint32_t offered = 32, capacity = 10;
  const uint64_t address = reinterpret_cast<uintptr_t>(table.data());
  std::memcpy(record.data(), &version, sizeof(version));
  std::memcpy(record.data() + 4, &offered, sizeof(offered));
  std::memcpy(record.data() + 16, &capacity, sizeof(capacity));
  std::memcpy(record.data() + 24, &address, sizeof(address));
  ASSERT_EQ(::ioctl(ctl_, qvsim::kGetSupportTable, record.data()), 0);
  for (size_t at = 0; at < 10; ++at) EXPECT_EQ(table[at], 1) << at;
  // With a capacity of 10, entries 0 to 9 are written and the other 43 of the 53 keep the fill.
  for (size_t at = 10; at < table.size(); ++at) EXPECT_EQ(table[at], 0xEE) << at;
}

// A card that leaves the host is neither listed, counted nor answered for, and its nodes
// go; plugged again, it is back under its own number with its nodes.
TEST_F(CardModelTest, AnUnpluggedCardIsGoneUntilItComesBack) {
  cards.add(Card::type(26));
  cards.add(Card::type(25).cap_node().instance(qvsim::Instance::id(1)));
  auto listed = [&] {
    alignas(8) std::array<uint8_t, 1088> reply{};
    alignas(8) std::array<uint32_t, 8> request{0, 8, 1088, 0, 0, 0, 128, 0};
    const uint64_t address = reinterpret_cast<uintptr_t>(reply.data());
    // The 64-bit address takes words 4 and 5 of the request, which is bytes 16 to 23.
    std::memcpy(&request[4], &address, sizeof(address));
    // An ASSERT cannot stand in a lambda that returns a value; after a failed request the zeroed
    // reply would give a count of 0.
    EXPECT_EQ(::ioctl(ctl_, qvsim::kGetDriverInfo, request.data()), 0);
    int32_t count = 0;
    std::memcpy(&count, reply.data() + 56, sizeof(count));
    return count;
  };
  auto answers = [&](uint16_t handle) {
    std::array<uint8_t, qvsim::kCardInfoSize> record{};
    const uint16_t version = 6;
    const uint32_t offered = qvsim::kCardInfoSize;
    std::memcpy(record.data(), &version, sizeof(version));
    std::memcpy(record.data() + 4, &offered, sizeof(offered));
    std::memcpy(record.data() + 12, &handle, sizeof(handle));
    return ::ioctl(ctl_, qvsim::kGetCardInfo, record.data()) == 0;
  };
  const std::string nodes[] = {Cards::device_node(1), Cards::cap_node_of(1), Cards::instance_node(1, 1)};

  cards.unplug(1);
  EXPECT_FALSE(cards.plugged(1));
  EXPECT_EQ(listed(), 1);
  EXPECT_TRUE(answers(0));
  EXPECT_FALSE(answers(1));
  // A handle holds the instance id above the low byte and the card number in it: 1 << 8 | 1 is
  // 0x101.
  EXPECT_FALSE(answers(0x101)) << "its instance";
  for (const std::string &node : nodes) EXPECT_FALSE(host.has_node(node)) << node;
  cards.add(Card::type(26));
  EXPECT_EQ(cards.number_of(2), 2) << "a card added meanwhile takes a number of its own";

  cards.plug(1);
  EXPECT_TRUE(cards.plugged(1));
  // Cards 0 and 1 plus the one added while card 1 was out.
  EXPECT_EQ(listed(), 3);
  EXPECT_TRUE(answers(1));
  EXPECT_TRUE(answers(0x101));
  for (const std::string &node : nodes) EXPECT_TRUE(host.has_node(node)) << node;
}

}  // namespace
