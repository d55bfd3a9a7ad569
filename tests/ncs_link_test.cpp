// The link counters and port status read from the card: the port check before any
// messaging, the copies from fixed places of each reply, the two flow-control calls,
// the status's own gates, and the records left alone on failure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

using test_support::kSentinel;
using test_support::lastError;

constexpr int kNode = 3;

// A record full of the sentinel, and whether it still is.
template <typename Record>
Record sentinel() {
  Record record;
  std::memset(&record, kSentinel, sizeof record);
  return record;
}
template <typename Record>
bool untouched(const Record &record) {
  return link_test::untouchedBytes(record, 0, sizeof record);
}

template <typename Record>
uint64_t u64At(const Record &record, size_t index) {
  uint64_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t *>(&record) + index * 8, sizeof value);
  return value;
}

// One counter operation of one kind: its export and the size of its record.
struct KindCase {
  const char *name;
  int kind;
  size_t counters;
  // Calls the export into a sentinel record; the record's leading u64s out.
  std::function<int(int dev, uint32_t port, std::vector<uint64_t> &values, bool &untouched_record)> call;
};

template <typename Record, int (*Export)(Record *, int, uint32_t)>
KindCase kindCase(const char *name, int kind) {
  return {name, kind, sizeof(Record) / 8, [](int dev, uint32_t port, std::vector<uint64_t> &values, bool &left) {
            Record record = sentinel<Record>();
            const int result = Export(&record, dev, port);
            values.clear();
            for (size_t i = 0; i < sizeof(Record) / 8; ++i) values.push_back(u64At(record, i));
            left = untouched(record);
            return result;
          }};
}

const std::vector<KindCase> &kinds() {
  static const std::vector<KindCase> kKinds = {
      kindCase<qvdevPXULinkBasicCounter_t, qvdevGetPXULinkBasicCounter>("basic", 0),
      kindCase<qvdevPXULinkCongestionCtrlCounter_t, qvdevGetPXULinkCongestionCtrlCounter>("congestion", 3),
      kindCase<qvdevPXULinkErrorCounter_t, qvdevGetPXULinkErrorCounter>("error", 4),
      kindCase<qvdevPXULinkEventCounter_t, qvdevGetPXULinkEventCounter>("event", 5),
      kindCase<qvdevPXULinkTaskStatsCounter_t, qvdevGetPXULinkTaskStatsCounter>("task stats", 6),
  };
  return kKinds;
}

// One call through a gate: the device and port asked, what the card answers, the result.
struct GateCase {
  const char *name;
  int dev;
  uint32_t port;
  int card_result;
  int result;
};

class CardCounters : public NcsTest {
 protected:
  // A card of `type` on node number kNode, and beside it the two types whose
  // processor serves no calls: a PXU-H10 as device 1, a PXU-H20 as device 2.
  qvsim::NcsCard startWith(uint32_t type) {
    qvsim::NcsCard card = served(type, kNode);
    served(24, kNode + 1);
    served(23, kNode + 2);
    start();
    return card;
  }
  // Whether the cards that serve no calls were sent nothing.
  bool unservedUnasked() { return ncs().card(kNode + 1).calls().empty() && ncs().card(kNode + 2).calls().empty(); }
};

TEST_F(CardCounters, EachKindTakesTheLeadingCountersOfItsReply) {
  qvsim::NcsCard card = startWith(20);
  for (const KindCase &k : kinds()) {
    SCOPED_TRACE(k.name);
    card.clear_calls();
    std::vector<uint64_t> values;
    bool left = false;
    ASSERT_EQ(k.call(0, 5, values, left), QVDEV_SUCCESS);
    const auto expected = card.counters(5, k.kind);
    for (size_t i = 0; i < k.counters; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    const std::vector<qvsim::NcsCall> calls = card.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].procedure, "ncs_get_cnt_info_rpc");
    EXPECT_EQ(calls[0].payload.size(), 16u);
    EXPECT_EQ(calls[0].u32(0), 5u);
    EXPECT_EQ(calls[0].u32(1), uint32_t(k.kind));
    EXPECT_EQ(calls[0].u32(2) | calls[0].u32(3), 0u);
  }
}

// Port 6 of a PXU-B30 is no port: 11 and nothing sent; a PXU-H10 or PXU-H20 is
// refused by the client; a failed call leaves the record alone.
TEST_F(CardCounters, GatesAndFailuresLeaveTheRecordAlone) {
  qvsim::NcsCard card = startWith(20);
  const GateCase cases[] = {
      {"port 6 of a PXU-B30", 0, 6, 0, QVDEV_ERROR_INVALID_LINK},
      {"port -1", 0, 0xFFFFFFFFu, 0, QVDEV_ERROR_INVALID_LINK},
      {"a PXU-H10", 1, 0, 0, QVDEV_ERROR_NOT_SUPPORTED},
      {"a PXU-H20", 2, 3, 0, QVDEV_ERROR_NOT_SUPPORTED},
      {"the card's -19", 0, 1, -19, QVDEV_ERROR_INVALID_DEVICE_ID},
      {"the card's failure", 0, 1, -5, QVDEV_ERROR_UNKNOWN},
  };
  for (const KindCase &k : kinds()) {
    for (const GateCase &c : cases) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.name);
      card.fault({"ncs_get_cnt_info_rpc", -1, c.card_result});
      card.clear_calls();
      std::vector<uint64_t> values;
      bool left = false;
      EXPECT_EQ(k.call(c.dev, c.port, values, left), c.result);
      EXPECT_TRUE(left);
      EXPECT_EQ(lastError(), uint32_t(c.result));
      if (c.result == QVDEV_ERROR_INVALID_LINK || c.result == QVDEV_ERROR_NOT_SUPPORTED) {
        EXPECT_TRUE(card.calls().empty());
      }
    }
  }
  EXPECT_TRUE(unservedUnasked());
}

TEST_F(CardCounters, ShortAndEmptyRepliesLeaveZerosAndALongOneIsCutToTheBuffer) {
  qvsim::NcsCard card = startWith(26);
  card.fault({"ncs_get_cnt_info_rpc", 0, 0, 16});
  qvdevPXULinkBasicCounter_t basic = sentinel<qvdevPXULinkBasicCounter_t>();
  ASSERT_EQ(qvdevGetPXULinkBasicCounter(&basic, 0, 7), QVDEV_SUCCESS);
  EXPECT_EQ(basic.counter[0], card.counters(7, 0)[0]);
  EXPECT_EQ(basic.counter[1], card.counters(7, 0)[1]);
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(basic.counter[i], 0u) << i;

  card.fault({"ncs_get_cnt_info_rpc", 0, 0, 900});
  ASSERT_EQ(qvdevGetPXULinkBasicCounter(&basic, 0, 7), QVDEV_SUCCESS);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(basic.counter[i], card.counters(7, 0)[i]) << i;

  card.fault({"ncs_get_pkt_info_rpc", -1, 0, 0});
  qvdevPXULinkCounterExt_t ext = sentinel<qvdevPXULinkCounterExt_t>();
  ASSERT_EQ(qvdevGetPXULinkCounterExt(&ext, 0, 7), QVDEV_SUCCESS) << "an empty reply is zeros";
  for (size_t i = 0; i < sizeof ext / 8; ++i) EXPECT_EQ(u64At(ext, i), 0u) << i;
}

TEST_F(CardCounters, FlowControlPutsKindOneBehindKindTwo) {
  qvsim::NcsCard card = startWith(26);
  qvdevPXULinkFlowCtrlCounter_t flow = sentinel<qvdevPXULinkFlowCtrlCounter_t>();
  ASSERT_EQ(qvdevGetPXULinkFlowCtrlCounter(&flow, 0, 2), QVDEV_SUCCESS);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(flow.kind2Counter[i], card.counters(2, 2)[i]) << i;
    EXPECT_EQ(flow.kind1Counter[i], card.counters(2, 1)[i]) << i;
  }
  const std::vector<qvsim::NcsCall> calls = card.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].u32(1), 1u);
  EXPECT_EQ(calls[1].u32(1), 2u);

  // Kind 1 failing leaves the record alone and asks no more.
  card.clear_calls();
  card.fault({"ncs_get_cnt_info_rpc", 1, -5});
  flow = sentinel<qvdevPXULinkFlowCtrlCounter_t>();
  EXPECT_EQ(qvdevGetPXULinkFlowCtrlCounter(&flow, 0, 2), QVDEV_ERROR_UNKNOWN);
  EXPECT_TRUE(untouched(flow));
  EXPECT_EQ(card.calls().size(), 1u);

  // Kind 2 failing alone returns its failure with kind 1 already written.
  card.fault({"ncs_get_cnt_info_rpc", 1, 0});
  card.fault({"ncs_get_cnt_info_rpc", 2, -19});
  EXPECT_EQ(qvdevGetPXULinkFlowCtrlCounter(&flow, 0, 2), QVDEV_ERROR_INVALID_DEVICE_ID);
  EXPECT_TRUE(link_test::untouchedBytes(flow, 0, 72));
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(flow.kind1Counter[i], card.counters(2, 1)[i]) << i;
  EXPECT_EQ(ncsLastError(), -19);

  // A PXU-H10 or PXU-H20 is refused before the first call.
  for (int dev : {1, 2}) {
    SCOPED_TRACE(dev);
    flow = sentinel<qvdevPXULinkFlowCtrlCounter_t>();
    EXPECT_EQ(qvdevGetPXULinkFlowCtrlCounter(&flow, dev, 0), QVDEV_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(untouched(flow));
  }
  EXPECT_TRUE(unservedUnasked());
}

// Reply u64 number n is the u64 at byte 8n of the packet reply.
TEST_F(CardCounters, PacketCountersComeFromTheirPlacesInTheReply) {
  struct Field {
    size_t offset;
    size_t reply_index;
  };
  std::vector<Field> fields = {{offsetof(qvdevPXULinkCounterExt_t, rxPfcOkPkt), 22},
                               {offsetof(qvdevPXULinkCounterExt_t, txPfcOkPkt), 13},
                               {offsetof(qvdevPXULinkCounterExt_t, rxRocePkt), 31},
                               {offsetof(qvdevPXULinkCounterExt_t, txRocePkt), 32},
                               {offsetof(qvdevPXULinkCounterExt_t, roceVerificationErrPkt), 33}};
  for (size_t k = 0; k < 8; ++k) {
    fields.push_back({offsetof(qvdevPXULinkCounterExt_t, rxPfc0Pkt) + 8 * k, 23 + k});
    fields.push_back({offsetof(qvdevPXULinkCounterExt_t, txPfc0Pkt) + 8 * k, 14 + k});
  }
  ASSERT_EQ(fields.size() * 8, sizeof(qvdevPXULinkCounterExt_t));
  qvsim::NcsCard card = startWith(20);
  qvdevPXULinkCounterExt_t ext = sentinel<qvdevPXULinkCounterExt_t>();
  ASSERT_EQ(qvdevGetPXULinkCounterExt(&ext, 0, 1), QVDEV_SUCCESS);
  const auto reply = card.packets(1);
  for (const Field &f : fields) EXPECT_EQ(u64At(ext, f.offset / 8), reply[f.reply_index]) << f.offset;
  ASSERT_EQ(card.calls().size(), 1u);
  EXPECT_EQ(card.calls()[0].procedure, "ncs_get_pkt_info_rpc");
  EXPECT_EQ(card.calls()[0].payload.size(), 4u);
  EXPECT_EQ(card.calls()[0].u32(0), 1u);
}

// Every failure of the packet call is 5, also for a PXU-H10 or PXU-H20 (nothing sent
// to them); the port check stays 11.
TEST_F(CardCounters, PacketCountersReportEveryFailedCallAsInvalidArgument) {
  qvsim::NcsCard card = startWith(20);
  struct Case {
    const char *name;
    int dev;
    uint32_t port;
    int card_result;
    int result;
    int ncs_last;
  };
  const Case cases[] = {
      {"port 6", 0, 6, 0, QVDEV_ERROR_INVALID_LINK, kPlantedNcs},
      {"a PXU-H10", 1, 0, 0, QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_NOT_SUPPORTED},
      {"a PXU-H20", 2, 3, 0, QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_NOT_SUPPORTED},
      {"the card's -19", 0, 1, -19, QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_INVALID_DEVICE_ID},
      {"the card's failure", 0, 1, 3, QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_UNKNOWN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    card.fault({"ncs_get_pkt_info_rpc", -1, c.card_result});
    qvdev::g_ncs_last_error = kPlantedNcs;
    qvdevPXULinkCounterExt_t ext = sentinel<qvdevPXULinkCounterExt_t>();
    EXPECT_EQ(qvdevGetPXULinkCounterExt(&ext, c.dev, c.port), c.result);
    EXPECT_TRUE(untouched(ext));
    EXPECT_EQ(lastError(), uint32_t(c.result));
    EXPECT_EQ(ncsLastError(), c.ncs_last);
  }
  EXPECT_TRUE(unservedUnasked());
}

TEST_F(CardCounters, StatusV2AnswersOnlyForAPxuD30Device) {
  cards.add(qvsim::Card::type(20).number(0));
  cards.add(qvsim::Card::type(26).number(1).with_instances(1));
  qvsim::NcsCard d30 = ncs().card(1);
  ncs().card(0);
  start();
  const GateCase cases[] = {
      {"a PXU-B30, before the port check", 0, 99, 0, QVDEV_ERROR_NOT_SUPPORTED},
      {"an instance of the PXU-D30", 1 | 1 << 8, 0, 0, QVDEV_ERROR_NOT_SUPPORTED},
      {"port 8", 1, 8, 0, QVDEV_ERROR_INVALID_LINK},
      {"the card's -19", 1, 7, -19, QVDEV_ERROR_INVALID_DEVICE_ID},
      {"the card's failure", 1, 7, 12, QVDEV_ERROR_UNKNOWN},
  };
  for (const GateCase &c : cases) {
    SCOPED_TRACE(c.name);
    d30.fault({"ncs_get_link_status_rpc", -1, c.card_result});
    d30.clear_calls();
    qvdevPXULinkStatusV2_t status = sentinel<qvdevPXULinkStatusV2_t>();
    EXPECT_EQ(qvdevGetPXULinkStatusV2(&status, c.dev, c.port), c.result);
    EXPECT_TRUE(untouched(status));
    EXPECT_EQ(lastError(), uint32_t(c.result));
    if (c.card_result == 0) {
      EXPECT_TRUE(d30.calls().empty());
    }
  }
  d30.fault({"ncs_get_link_status_rpc", -1, 0});
  qvdevPXULinkStatusV2_t status = sentinel<qvdevPXULinkStatusV2_t>();
  ASSERT_EQ(qvdevGetPXULinkStatusV2(&status, 1, 7), QVDEV_SUCCESS);
  const auto values = d30.status(7);
  EXPECT_EQ(status.portState, values[0]);
  EXPECT_EQ(status.serdesState, values[1]);
  EXPECT_EQ(status.cableState, values[2]);
}

// An instance reached through a capability node has no node number.
TEST_F(CardCounters, AnInstanceWithoutADeviceNodeHasNoNodeNumber) {
  cards.add(qvsim::Card::type(26).number(0).with_instances(1));
  qvsim::NcsCard card = ncs().card(0);
  start();
  const int instance = 1 << 8;
  qvdevPXULinkErrorCounter_t errors = sentinel<qvdevPXULinkErrorCounter_t>();
  EXPECT_EQ(qvdevGetPXULinkErrorCounter(&errors, instance, 0), QVDEV_ERROR_INVALID_DEVICE_ID);
  qvdevPXULinkCounterExt_t ext = sentinel<qvdevPXULinkCounterExt_t>();
  EXPECT_EQ(qvdevGetPXULinkCounterExt(&ext, instance, 0), QVDEV_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(card.calls().empty());
  EXPECT_EQ(qvdevGetPXULinkErrorCounter(&errors, 0, 0), QVDEV_SUCCESS) << "the device itself has one";
}

}  // namespace
}  // namespace ncs_test
