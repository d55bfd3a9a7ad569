// A host built in a few lines, with no layer set up by hand: every card the card model
// adds answers the driver requests of the built exports, and a test still changes
// those answers through the layer that serves them.
#include <gtest/gtest.h>

#include <cstring>

#include "card_model.h"
#include "model_pcie.h"
#include "qvdev.h"
#include "qvsim.h"
#include "versioned_record.h"

namespace {

using test_records::versioned;

class CardDefaults : public testing::Test {
 protected:
  void SetUp() override {
    host.monitor();
    // The cards have to exist before qvdevInit. Device 0 is of type 20 without instances, device 1
    // of type 26 with one, so the tests meet two card types. No layer is touched here, which
    // leaves the model's default answers in force.
    cards.add(qvsim::Card::type(20)).add(qvsim::Card::type(26).with_instances(1));
    ASSERT_EQ(qvdevInit(0), QVDEV_SUCCESS);
  }
  void TearDown() override { EXPECT_EQ(qvdevRelease(), QVDEV_SUCCESS); }

  qvsim::Host host;
  qvsim::Cards cards{host};
};

struct DriverQuery {
  const char *name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; each
  // makes its own destination and hands back the library's code.
  int (*call)(int dev);
};

TEST_F(CardDefaults, EveryDriverQueryIsAnsweredWithoutASetUp) {
  // The records live inside the lambdas and their contents are dropped: this test settles that a
  // request is answered, not what it answers.
  const DriverQuery kQueries[] = {
      {"UUID",
       [](int dev) {
         auto r = versioned<qvdevUUID_t>();
         return qvdevGetUUID(&r, dev);
       }},
      {"versions",
       [](int dev) {
         auto r = versioned<qvdevVersionInfo_t>();
         return qvdevGetVersionInfo(&r, dev);
       }},
      {"die count",
       [](int dev) {
         uint8_t n = 0;
         return qvdevInternalGetDieCount(&n, dev);
       }},
      {"compute capability",
       [](int dev) {
         int a = 0, b = 0;
         return qvdevGetComputeCapability(&a, &b, dev);
       }},
      {"BAR4 memory",
       [](int dev) {
         qvdevBAR4MemoryInfo_t r{};
         return qvdevGetBAR4MemoryInfo(&r, dev);
       }},
      {"current link",
       [](int dev) {
         auto r = versioned<qvdevCurrentPCIInfo_t>();
         return qvdevGetCurrentPCIInfo(&r, dev);
       }},
      {"throughput",
       [](int dev) {
         auto r = versioned<qvdevPCIethroughput_t>();
         return qvdevGetPCIethroughput(&r, dev);
       }},
      {"device state",
       [](int dev) {
         auto r = versioned<qvdevDeviceState_t>();
         return qvdevGetDeviceState(&r, dev);
       }},
      {"health",
       [](int dev) {
         auto r = versioned<qvdevCardHealthState_t>();
         return qvdevGetCardHealthState(&r, dev);
       }},
      {"heartbeat",
       [](int dev) {
         auto r = versioned<qvdevCardHeartbeatCount_t>();
         return qvdevGetCardHeartbeatCount(&r, dev);
       }},
      {"configuration",
       [](int dev) {
         uint64_t v = 0;
         return qvdevDeviceGetConfigs(&v, 0, dev);
       }},
      {"VM check",
       [](int dev) {
         auto r = versioned<qvdevVMcheck_t>();
         return qvdevInternalGetVMcheck(&r, dev);
       }},
      {"sPXU mode",
       [](int dev) {
         auto r = versioned<qvdevSPXUMode_t>();
         return qvdevGetSPXUMode(&r, dev);
       }},
      {"sPXU profiles",
       [](int dev) {
         auto r = versioned<qvdevSPxuProfileIdInfo_t>();
         return qvdevGetSPxuProfileIdInfo(&r, dev);
       }},
      {"sPXU instances",
       [](int dev) {
         auto r = versioned<qvdevSPxuInstanceInfo_t>();
         // The count goes in as 1 because there is room for a single record behind r. Device 0,
         // which has no instances, has to answer with success as well.
         int count = 1;
         return qvdevGetAllSPxuInstanceInfo(&count, &r, dev);
       }},
  };
  for (const DriverQuery &q : kQueries) {
    for (int dev : {0, 1}) {
      SCOPED_TRACE(std::string(q.name) + " of device " + std::to_string(dev));
      EXPECT_EQ(q.call(dev), QVDEV_SUCCESS);
    }
  }
}

TEST_F(CardDefaults, DefaultsAreTheCardsOwnAndALayerChangesThem) {
  auto link = versioned<qvdevCurrentPCIInfo_t>();
  ASSERT_EQ(qvdevGetCurrentPCIInfo(&link, 0), QVDEV_SUCCESS);
  EXPECT_EQ(link.currentWidth, 16u) << "the card's maximum link";
  // The width read before this line is 16; the layer then sets 4 on device 0 and the next call
  // sees it without a new init, so the link is asked for again rather than kept from the start.
  host.layer<qvsim::PcieModel>().link(0, {.speed = 2, .width = 4});
  ASSERT_EQ(qvdevGetCurrentPCIInfo(&link, 0), QVDEV_SUCCESS);
  EXPECT_EQ(link.currentWidth, 4u);

  auto uuid = versioned<qvdevUUID_t>();
  ASSERT_EQ(qvdevGetUUID(&uuid, 1), QVDEV_SUCCESS);
  EXPECT_EQ(uuid.linkPortValue, 0u);

  auto versions = versioned<qvdevVersionInfo_t>();
  // In 0x101 the low byte names device 1, the type 26 card, and the 1 above it its instance.
  ASSERT_EQ(qvdevGetVersionInfo(&versions, 0x101), QVDEV_SUCCESS) << "an instance answers too";
  EXPECT_EQ(versions.mcuMajor, 1u);
}

}  // namespace
