// The byte a test fills a caller's record with before a call: what the call leaves
// untouched still reads as this, what it writes or clears does not.
#pragma once

#include <cstdint>

namespace test_support {

inline constexpr uint8_t kSentinel = 0xAB;

}  // namespace test_support
