// The network-service client: the result of every builder for each outcome of its
// call, what each builder sends and takes from its reply, the endpoint of a call, and
// node numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

using qvdev::NcsGarpPair;

// Runs the network-service functions against a simulated card and compares return value,
// g_ncs_last_error, request words and reply handling. builders() pairs a function with its
// procedure name, payload and Shape, and kOutcomes lists how a call can end; NcsBuilders crosses
// the two tables over four devices. NcsCall looks at the endpoint behind a single call, and
// NcsReplies feeds chosen reply bytes to functions that reshape them. Cards are set up before
// start(), and g_ncs_last_error is planted before a call where an untouched value must be told
// from a stored one. The last two groups cover node numbers read from paths and their exported
// lookup.
constexpr int kPort = 1;

// How a builder turns its call's code into its own result.
enum class Shape {
  Code,      // the code itself
  Packet,    // 5 for any failure, the code in g_ncs_last_error
  Variable,  // 5 for any failure, g_ncs_last_error as the call left it
};

// procedure is both the key under which a fault is planted and the name the card must have
// recorded. call fixes every argument but the device, which the tests vary to reach the different
// outcomes.
struct Builder {
  const char *procedure;
  Shape shape;
  std::function<int(int dev)> call;
  std::vector<uint32_t> payload;  // the u32 words it sends
};

// A function-local static, built on the first call and shared by reference afterwards. The replies
// these lambdas receive are thrown away: the rows serve to check results and requests, and
// NcsReplies checks reply contents.
const std::vector<Builder> &builders() {
  static const std::vector<Builder> kBuilders = {
      {"ncs_get_cnt_info_rpc",
       Shape::Code,
       [](int d) {
         uint8_t r[72];
         return qvdev::ncs_get_cnt_info(d, kPort, 4, r);
       },
       {kPort, 4, 0, 0}},
      {"ncs_get_pkt_info_rpc",
       Shape::Packet,
       [](int d) {
         uint8_t r[272];
         return qvdev::ncs_get_pkt_info(d, kPort, r);
       },
       {kPort}},
      {"ncs_get_link_status_rpc",
       Shape::Code,
       [](int d) {
         uint8_t r[12];
         return qvdev::ncs_get_link_status(r, d, kPort);
       },
       {kPort}},
      {"ncs_clear_pkt_info_rpc", Shape::Packet, [](int d) { return qvdev::ncs_clear_pkt_info(d, kPort); }, {kPort}},
      {"ncs_get_link_mode_rpc",
       Shape::Code,
       [](int d) {
         int m;
         return qvdev::ncs_get_link_mode(d, kPort, &m);
       },
       {kPort}},
      {"ncs_get_link_oam_rpc",
       Shape::Variable,
       [](int d) {
         char t[32];
         // n goes in as the room of t and comes back as the length of the reply, so it must be set
         // before the call.
         int n = 32;
         return qvdev::ncs_get_link_oam(d, kPort, t, &n);
       },
       {kPort}},
      {"ncs_get_link_ppi_rpc",
       Shape::Variable,
       [](int d) {
         uint8_t b[32];
         int n = 32;
         return qvdev::ncs_get_link_ppi(d, kPort, b, &n);
       },
       {kPort}},
      {"ncs_get_garp_cfg_rpc",
       Shape::Code,
       [](int d) {
         NcsGarpPair p{0, 0};
         return qvdev::ncs_get_garp_cfg(d, kPort, 1, &p);
       },
       {kPort}},
      {"ncs_cfg_garp_rpc", Shape::Code, [](int d) { return qvdev::ncs_cfg_garp(d, kPort, 11, 22); }, {kPort, 11, 22}},
      {"ncs_clear_link_stats_rpc", Shape::Code, [](int d) { return qvdev::ncs_clear_link_stats(d, kPort); }, {kPort}},
      {"ncs_get_link_stats_rpc",
       Shape::Code,
       [](int d) {
         uint8_t r[328];
         return qvdev::ncs_get_link_stats(r, d, kPort);
       },
       {kPort}},
      {"ncs_get_bandwidth_rpc",
       Shape::Code,
       [](int d) {
         uint8_t r[8];
         return qvdev::ncs_get_bandwidth(r, d, kPort);
       },
       {kPort}},
      {"ncs_get_netdev_status_rpc",
       Shape::Code,
       [](int d) {
         uint8_t r[12];
         return qvdev::ncs_get_netdev_status(r, d, kPort);
       },
       {kPort}},
      {"ncs_set_roce_field_rpc",
       Shape::Code,
       [](int d) { return qvdev::ncs_set_roce_field(d, kPort, 3, 44); },
       {kPort, 3, 44}},
      {"ncs_get_roce_field_rpc",
       Shape::Code,
       [](int d) {
         int v;
         // The request carries a third word of 0; the value comes back in that same position of
         // the reply.
         return qvdev::ncs_get_roce_field(d, kPort, 3, &v);
       },
       {kPort, 3, 0}},
      {"ncs_get_remote_info_rpc",
       Shape::Code,
       [](int d) {
         uint8_t r[320];
         return qvdev::ncs_get_remote_info(r, d, kPort);
       },
       {kPort}},
  };
  return kBuilders;
}

// The outcomes of one call; the call's own code and what it leaves in g_ncs_last_error.
enum class Outcome { Answered, NoSuchDevice, CardFailure, NoEndpoint, TypeH10, NoNode };
// code is what the underlying call answers; the test derives the builder's own result from it
// through the Shape. raw counts just when stores_raw is set, otherwise g_ncs_last_error must keep
// the planted value.
struct OutcomeCase {
  const char *name;
  Outcome outcome;
  int code;
  bool stores_raw;  // the call leaves its raw result
  int raw;
};
constexpr int kCardFailure = 77;
// A raw result is stored just where the card itself returned a failure: -19 is kept and answered
// as an invalid device ID, 77 is kept and answered as unknown. The last three rows end without a
// result from the card and store nothing.
constexpr OutcomeCase kOutcomes[] = {
    {"answered", Outcome::Answered, QVDEV_SUCCESS, false, 0},
    {"-19", Outcome::NoSuchDevice, QVDEV_ERROR_INVALID_DEVICE_ID, true, -19},
    {"card's own failure", Outcome::CardFailure, QVDEV_ERROR_UNKNOWN, true, kCardFailure},
    {"no endpoint", Outcome::NoEndpoint, QVDEV_ERROR_UNKNOWN, false, 0},
    {"type 24", Outcome::TypeH10, QVDEV_ERROR_NOT_SUPPORTED, false, 0},
    {"no node", Outcome::NoNode, QVDEV_ERROR_INVALID_DEVICE_ID, false, 0},
};

// Device 0 answers, device 1 has no messaging node, device 2 is a PXU-H10 whose
// services would answer, device 3 has no device node.
class NcsBuilders : public NcsTest {
 protected:
  // Device indexes follow the order of adding, so these lines give devices 0 to 3 on node numbers
  // 3, 5, 7 and 9. deviceFor() depends on that order.
  void SetUp() override {
    NcsTest::SetUp();
    served(26, 3);
    cards.add(qvsim::Card::type(26).number(5));
    served(24, 7);
    cards.add(qvsim::Card::type(26).number(9).without_node().state(0));
    start();
  }
  // The outcomes under default share device 0 and differ in the fault planted there; the other
  // three are properties of the device.
  int deviceFor(Outcome outcome) {
    switch (outcome) {
      case Outcome::NoEndpoint: return 1;
      case Outcome::TypeH10: return 2;
      case Outcome::NoNode: return 3;
      default: return 0;
    }
  }
};

TEST_F(NcsBuilders, EachBuilderMapsEachOutcomeOfItsCall) {
  qvsim::NcsCard answering = ncs().card(3);
  for (const Builder &builder : builders()) {
    for (const OutcomeCase &c : kOutcomes) {
      SCOPED_TRACE(std::string(builder.procedure) + ", " + c.name);
      const int result = c.outcome == Outcome::NoSuchDevice ? -19 : kCardFailure;
      // Set anew for each pair of builder and outcome, to 0 where the card should not fail, so a
      // failure from the pair before cannot leak into this one.
      answering.fault({builder.procedure, -1,
                       c.outcome == Outcome::NoSuchDevice || c.outcome == Outcome::CardFailure ? result : 0});
      qvdev::g_ncs_last_error = kPlantedNcs;
      const int got = builder.call(deviceFor(c.outcome));
      int expected = c.code;
      int expected_last = c.stores_raw ? c.raw : kPlantedNcs;
      // For -19, a Code builder returns QVDEV_ERROR_INVALID_DEVICE_ID and leaves -19; a Variable
      // builder returns QVDEV_ERROR_INVALID_ARGUMENT and leaves -19 too.
      if (c.code != QVDEV_SUCCESS && builder.shape != Shape::Code) expected = QVDEV_ERROR_INVALID_ARGUMENT;
      // Must follow the choice of raw or planted value, which it overrides: a Packet builder
      // replaces -19 by QVDEV_ERROR_INVALID_DEVICE_ID, and stores a code even where the call
      // stored nothing, as with no endpoint.
      if (c.code != QVDEV_SUCCESS && builder.shape == Shape::Packet) expected_last = c.code;
      EXPECT_EQ(got, expected);
      EXPECT_EQ(ncsLastError(), expected_last);
    }
    answering.fault({builder.procedure, -1, 0});
  }
  EXPECT_TRUE(ncs().card(7).calls().empty()) << "a PXU-H10 is refused before any call";
}

TEST_F(NcsBuilders, EachBuilderSendsItsWordsToItsProcedure) {
  qvsim::NcsCard answering = ncs().card(3);
  for (const Builder &builder : builders()) {
    SCOPED_TRACE(builder.procedure);
    answering.clear_calls();
    ASSERT_EQ(builder.call(0), QVDEV_SUCCESS);
    const std::vector<qvsim::NcsCall> calls = answering.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].procedure, builder.procedure);
    // The payload is recorded in bytes and listed in words: the four words of ncs_get_cnt_info
    // must arrive as 16 bytes. Asserted first because the loop below reads that many words.
    ASSERT_EQ(calls[0].payload.size(), builder.payload.size() * 4);
    for (size_t i = 0; i < builder.payload.size(); ++i) EXPECT_EQ(calls[0].u32(i), builder.payload[i]) << i;
  }
}

// The type refusal comes before the node lookup and before any control node is opened.
TEST_F(NcsBuilders, APxuH10OpensNoMessagingNode) {
  host.clear_log();
  uint8_t reply[72];
  EXPECT_EQ(qvdev::ncs_get_cnt_info(2, 0, 0, reply), QVDEV_ERROR_NOT_SUPPORTED);
  for (const qvsim::LogEntry &entry : host.log()) EXPECT_NE(entry.node, "/dev/quorvalen_ipcm7");
  EXPECT_TRUE(host.layer<qvsim::RpmsgModel>().card(7).endpoints().empty());
}

class NcsCall : public NcsTest {};

// The endpoint is named for device, port and process, on the messaging node of the
// device's node number, towards the network services.
TEST_F(NcsCall, TheEndpointIsNamedForDevicePortAndProcessOnTheNodeNumber) {
  // The node number is 4 and the device index 0, so the two cannot be confused: the name must
  // carry index 0 and port 5, while the endpoint must appear on card 4.
  served(20, 4);
  start();
  uint8_t reply[12];
  ASSERT_EQ(qvdev::ncs_get_link_status(reply, 0, 5), QVDEV_SUCCESS);
  const std::vector<qvsim::SimEndpoint> made = host.layer<qvsim::RpmsgModel>().card(4).endpoints();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "card-0-5-" + std::to_string(getpid()));
  EXPECT_EQ(made[0].dst, qvsim::kRpmsgKernelRpcAddr);
  EXPECT_TRUE(made[0].destroyed);
}

TEST_F(NcsCall, AnAnswerWithinTheBoundIsTaken) {
  qvsim::NcsCard card = served(26, 0);
  card.peer().answer(qvsim::Answer().delayed(100));
  start();
  uint32_t reply[3] = {};
  ASSERT_EQ(qvdev::ncs_get_link_status(reply, 0, 2), QVDEV_SUCCESS);
  EXPECT_EQ(reply[1], card.status(2)[1]);
}

// The request stays unanswered, so either a hang-up or the time limit can end the wait. A second
// thread hangs up the endpoint once it exists, and the stored error tells which of the two
// happened.
TEST_F(NcsCall, ACardThatGoesAwayFailsTheCall) {
  qvsim::NcsCard card = served(26, 0);
  card.peer().answer(qvsim::Answer().unanswered());
  start();
  // Lets the polling thread stop when the call returns before an endpoint could be hung up. It is
  // set before join(), which could otherwise wait for a hang-up that never comes.
  std::atomic<bool> returned{false};
  std::thread gone([this, &returned] {
    qvsim::RpmsgCard messaging = host.layer<qvsim::RpmsgModel>().card(0);
    // Until the call's endpoint is there to hang up, or the call has returned without.
    test_support::awaitUntil([&] {
      for (const qvsim::SimEndpoint &endpoint : messaging.endpoints())
        if (!endpoint.destroyed && messaging.hang_up(endpoint.local)) return true;
      return returned.load();
    });
  });
  uint8_t reply[72];
  EXPECT_EQ(qvdev::ncs_get_cnt_info(0, 0, 0, reply), QVDEV_ERROR_UNKNOWN);
  returned = true;
  gone.join();
  EXPECT_LT(ncsLastError(), 0);
  // -110 is the negated ETIMEDOUT of Linux, which a wait that ran out would leave.
  EXPECT_NE(ncsLastError(), -110) << "released by the hang-up, not by the bound";
}

// The unused builders' own shaping of their replies.
class NcsReplies : public NcsTest {
 protected:
  void SetUp() override {
    NcsTest::SetUp();
    cards.add(qvsim::Card::type(26).number(0));
    start();
  }
  // Initialised when the fixture is constructed, so the handle exists before SetUp() adds the card
  // and starts the library.
  qvsim::NcsCard card_ = ncs().card(0);
};

// The first member of a pair selects the word of the reply: 1 takes 9 and 0 takes -7, whatever the
// order of the pairs. 2 and -1 match no word, so 55 and 66 stay as the caller set them and the
// call still succeeds.
TEST_F(NcsReplies, GarpPairsTakeTheValueOfTheirKind) {
  const int32_t values[2] = {-7, 9};
  card_.reply("ncs_get_garp_cfg_rpc", std::string(reinterpret_cast<const char *>(values), sizeof values));
  NcsGarpPair pairs[] = {{1, 0}, {0, 0}, {2, 55}, {-1, 66}};
  ASSERT_EQ(qvdev::ncs_get_garp_cfg(0, 0, 4, pairs), QVDEV_SUCCESS);
  EXPECT_EQ(pairs[0].value, 9);
  EXPECT_EQ(pairs[1].value, -7);
  EXPECT_EQ(pairs[2].value, 55);
  EXPECT_EQ(pairs[3].value, 66);
}

TEST_F(NcsReplies, TheRoceFieldIsTheThirdWord) {
  const uint32_t words[3] = {1, 2, 0xC0FFEE};
  card_.reply("ncs_get_roce_field_rpc", std::string(reinterpret_cast<const char *>(words), sizeof words));
  int value = 0;
  ASSERT_EQ(qvdev::ncs_get_roce_field(0, 0, 5, &value), QVDEV_SUCCESS);
  EXPECT_EQ(value, 0xC0FFEE);
}

TEST_F(NcsReplies, RemoteInfoIsZeroFilledBeforeAShortReply) {
  card_.reply("ncs_get_remote_info_rpc", "abc");
  uint8_t record[320];
  // Filled with a value other than 0, so that zeros behind the third byte must have been written
  // by the call.
  std::memset(record, 0xAB, sizeof record);
  ASSERT_EQ(qvdev::ncs_get_remote_info(record, 0, 0), QVDEV_SUCCESS);
  EXPECT_EQ(std::memcmp(record, "abc", 3), 0);
  for (size_t i = 3; i < sizeof record; ++i) ASSERT_EQ(record[i], 0) << i;
}

struct VariableCase {
  const char *name;
  std::string reply;
  int room;
  int result;
  int length;
  int last_error;
  std::string text;  // what the OAM buffer holds, terminated
};

// The terminator replaces the last byte of the reply and is not added behind it: the 5 bytes of
// UP-OK give the text UP-O with length 5, so a room of 5 is enough. A room of 4 fails with -12,
// the negated ENOMEM of Linux, and still reports the 5 bytes needed.
TEST_F(NcsReplies, OamRepliesBecomeTextsWithinTheCallersRoom) {
  const VariableCase cases[] = {
      {"fits", "UP-OK", 8, QVDEV_SUCCESS, 5, kPlantedNcs, "UP-O"},
      {"exactly", "UP-OK", 5, QVDEV_SUCCESS, 5, kPlantedNcs, "UP-O"},
      {"short room", "UP-OK", 4, QVDEV_ERROR_INVALID_ARGUMENT, 5, -12, ""},
      {"empty reply", "", 8, QVDEV_SUCCESS, 0, kPlantedNcs, ""},
  };
  for (const VariableCase &c : cases) {
    SCOPED_TRACE(c.name);
    card_.reply("ncs_get_link_oam_rpc", c.reply);
    qvdev::g_ncs_last_error = kPlantedNcs;
    // One guard byte precedes the buffer. For an empty reply, a terminator placed at length - 1
    // would fall on it.
    char guarded[1 + 16 + 1];
    std::memset(guarded, 'x', sizeof guarded);
    char *text = guarded + 1;
    int length = c.room;
    EXPECT_EQ(qvdev::ncs_get_link_oam(0, 0, text, &length), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(ncsLastError(), c.last_error);
    EXPECT_EQ(guarded[0], 'x') << "nothing before the buffer";
    if (c.result == QVDEV_SUCCESS) {
      EXPECT_EQ(std::string(text), c.text);
    } else {
      EXPECT_EQ(text[0], 'x') << "nothing written without room";
    }
  }
}

TEST_F(NcsReplies, PpiRepliesAreCopiedWhole) {
  // The explicit length is needed because the data holds a NUL. The copy is binary and gets no
  // terminator, so byte 3 of the buffer keeps its 9.
  card_.reply("ncs_get_link_ppi_rpc", std::string("\x01\x00\x02", 3));
  uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  int length = 8;
  ASSERT_EQ(qvdev::ncs_get_link_ppi(0, 0, buffer, &length), QVDEV_SUCCESS);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], 2);
  EXPECT_EQ(buffer[3], 9);
  card_.fault({"ncs_get_link_ppi_rpc", -1, -5});
  EXPECT_EQ(qvdev::ncs_get_link_ppi(0, 0, buffer, &length), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(length, 0) << "a failed call reports no length";
  EXPECT_EQ(ncsLastError(), -5);
}

// The number after the 18 characters of the prefix, read as strtol reads it: blanks and a
// sign first, the digits up to the first other character, nothing outside int.
TEST(NodeNumbers, TheNumberFollowsThePrefix) {
  struct Case {
    const char *path;
    bool found;
    uint32_t node;
  };
  // -1 fits an int and becomes 0xFFFFFFFF in the unsigned result. 2147483647 is the largest int,
  // so one more is refused although a uint32_t could hold it. In the capability path the text from
  // character 18 on is s/cap_pxu0_pi1, which does not start with a number.
  const Case cases[] = {
      {"/dev/quorvalen_dev12", true, 12},
      {"/dev/quorvalen_dev0", true, 0},
      {"/dev/quorvalen_dev 42", true, 42},
      {"/dev/quorvalen_dev+7x", true, 7},
      {"/dev/quorvalen_dev-1", true, 0xFFFFFFFFu},
      {"/dev/quorvalen_dev2147483647", true, 2147483647u},
      {"/dev/quorvalen_dev2147483648", false, 0},
      {"/dev/quorvalen_dev99999999999999999999", false, 0},
      {"/dev/quorvalen_devx", false, 0},
      {"/dev/quorvalen_dev", false, 0},
      {"", false, 0},
      {"/dev/quorvalen-caps/cap_pxu0_pi1", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t node = 1234;
    EXPECT_EQ(qvdev::nodeNumberOf(c.path, &node), c.found);
    EXPECT_EQ(node, c.found ? c.node : 1234u);
  }
}

class NodeIdExport : public NcsTest {};

TEST_F(NodeIdExport, AnswersAsTheChecksAndTheNodeSay) {
  // The library is not started and the pointer is null as well, so this answer shows which of the
  // two checks comes first.
  EXPECT_EQ(qvdevGetNodeIdByCardId(nullptr, 0), QVDEV_ERROR_UNINITIALIZED);
  EXPECT_EQ(test_support::lastError(), QVDEV_ERROR_UNINITIALIZED);
  cards.add(qvsim::Card::type(26).number(0).with_instances(1));
  cards.add(qvsim::Card::type(20).number(12));
  start();
  struct Case {
    const char *name;
    bool null;
    int dev;
    int result;
    uint32_t node;
  };
  // 1 << 8 is 256 and names an instance of device 0, not a device. It is refused although the card
  // was given an instance, with the same code as 5 << 8, which matches none.
  const Case cases[] = {
      {"device 0", false, 0, QVDEV_SUCCESS, 0},
      {"device 1", false, 1, QVDEV_SUCCESS, 12},
      {"null pointer", true, 0, QVDEV_ERROR_INVALID_ARGUMENT, 0},
      {"capability-node instance", false, 1 << 8, QVDEV_ERROR_INVALID_DEVICE_ID, 0},
      {"no such device", false, 2, QVDEV_ERROR_INVALID_DEVICE_ID, 0},
      {"no such instance", false, 5 << 8, QVDEV_ERROR_INVALID_DEVICE_ID, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::plantLastError();
    uint32_t node = 777;
    EXPECT_EQ(qvdevGetNodeIdByCardId(c.null ? nullptr : &node, c.dev), c.result);
    // Success leaves the last error alone, so the planted value must survive; a failure stores the
    // code it returns.
    EXPECT_EQ(test_support::lastError(), c.result == QVDEV_SUCCESS ? test_support::kPlanted : uint32_t(c.result));
    if (!c.null) {
      EXPECT_EQ(node, c.result == QVDEV_SUCCESS ? c.node : 777u);
    }
  }
  const size_t discoveries_before = discoveries();
  uint32_t node;
  EXPECT_EQ(qvdevGetNodeIdByCardId(&node, 5 << 8), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_EQ(discoveries(), discoveries_before) << "no rediscovery";
}

}  // namespace
}  // namespace ncs_test
