// Concurrency of the backend object's shared parts: interned texts and the XID
// injection counters.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend_fixture.h"
#include "common/intern.h"
#include "t20_interface/t20_card_info.h"

namespace {

// ---- Interned texts ---------------------------------------------------------------------

TEST(InternText, EqualTextsShareOneStableCopy) {
  std::string text = "slot-a";
  const char *first = qvdev::internText(text);
  // Turns the caller's buffer into slot-b. The interned text must not follow, and interning the
  // changed buffer must give another pointer.
  text[5] = 'b';
  EXPECT_STREQ(first, "slot-a") << "a copy, not the caller's characters";
  EXPECT_EQ(qvdev::internText("slot-a"), first);
  EXPECT_NE(qvdev::internText(text), first);
  EXPECT_STREQ(qvdev::internText(""), "");
  EXPECT_STREQ(qvdev::internText(std::string_view("ab\0cd", 2)), "ab");
}

// Threads race to intern one text while the store is growing, and all must end up with one
// address.
TEST(InternText, ConcurrentCallersGetTheSameCopy) {
  constexpr int kThreads = 8;
  std::vector<const char *> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] {
      // Numbers from i * 1000 with n below 200 never overlap between threads, so these calls add
      // 1600 distinct texts.
      for (int n = 0; n < 200; ++n) qvdev::internText("filler " + std::to_string(i * 1000 + n));
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed; the joins come before the reads.
      seen[i] = qvdev::internText("shared across threads");
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(std::set<const char *>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(qvdev::internText("shared across threads"), seen[0]);
}

class XidCounters : public backend_test::BackendTest {};

// A lost update would leave a total below 8 * 500 = 4000.
TEST_F(XidCounters, ConcurrentInjectionsAllCount) {
  cards.add(qvsim::Card::type(20).number(0));
  std::unique_ptr<qvdev::T20CardInfo> card = build(0);
  ASSERT_NE(card, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&card, i] {
      for (int n = 0; n < kRounds; ++n) {
        card->qvdevInjectXidError(3, 0);
        // The offset i starts neighbouring threads on different kinds from 5 to 8. How often each
        // kind is hit does not matter, only that the four counters sum to 4000.
        card->qvdevInjectXidError(5 + (n + i) % 4, 0);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(card->injectedXidCounters[3].load(), uint32_t{kThreads * kRounds});
  uint32_t spread = 0;
  for (int kind = 5; kind < 9; ++kind) spread += card->injectedXidCounters[kind].load();
  EXPECT_EQ(spread, uint32_t{kThreads * kRounds});
}

}  // namespace
