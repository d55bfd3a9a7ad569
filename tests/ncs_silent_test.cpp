// A card that never answers: the call through the export waits its bound once, fails
// with 7, and leaves no endpoint, thread or descriptor behind.
#include <gtest/gtest.h>

#include "ncs_fixture.h"
#include "qvdev.h"

namespace ncs_test {
namespace {

class SilentCard : public NcsTest {};

TEST_F(SilentCard, ACounterReadWaitsItsBoundAndFails) {
  qvsim::NcsCard card = served(20, 2);
  card.peer().answer(qvsim::Answer().unanswered());
  start();
  qvdevPXULinkBasicCounter_t counters{};
  EXPECT_EQ(qvdevGetPXULinkBasicCounter(&counters, 0, 1), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(ncsLastError(), -110);
  EXPECT_EQ(qvdevGetLastError(), QVDEV_ERROR_UNKNOWN);
  EXPECT_EQ(card.calls().size(), 1u);
  EXPECT_EQ(ipcm::ipcm_endpoint_count(), 0u);
  // The expired call's context went with its endpoint's receive thread.
  EXPECT_EQ(ipcm::ipcm_pending_calls(), 0u);
}

}  // namespace
}  // namespace ncs_test
