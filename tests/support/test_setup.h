// What tests of several areas set up alike: the index of each bit of a card's feature
// list (a simulated card clears one to refuse its requests), and the bounded
// allocator of the test programs for counts too large for memory.
#pragma once

#include <cstddef>

namespace test_support {

// Feature indices, in the order of the feature list.
inline constexpr size_t kFeaturePowerInfo = 1;
inline constexpr size_t kFeatureMemory = 2;
inline constexpr size_t kFeatureEcc = 5;
inline constexpr size_t kFeatureFrequencyInfo = 9;
inline constexpr size_t kFeaturePcieLink = 10;
inline constexpr size_t kFeaturePcieCounters = 11;
inline constexpr size_t kFeatureSetPowerLimit = 12;
inline constexpr size_t kFeatureSetFrequency = 13;
inline constexpr size_t kFeatureLinkVersion = 14;
inline constexpr size_t kFeatureLinkStatus = 15;
inline constexpr size_t kFeatureLinkSpeed = 16;
inline constexpr size_t kFeatureLinkCapability = 17;
inline constexpr size_t kFeatureLinkCounters = 18;
inline constexpr size_t kFeatureLinkRemote = 19;
inline constexpr size_t kFeatureLinkReset = 20;
inline constexpr size_t kFeatureChassisInfo = 21;
inline constexpr size_t kFeatureRetiredPages = 29;
inline constexpr size_t kFeatureRetiredPagesOp = 32;
inline constexpr size_t kFeatureLinkMode = 33;
inline constexpr size_t kFeatureLinkRoce = 34;
inline constexpr size_t kFeatureFrequencyLock = 35;
inline constexpr size_t kFeatureLinkPortIp = 36;
inline constexpr size_t kFeatureGetAttribute = 40;
inline constexpr size_t kFeatureSetAttribute = 41;
inline constexpr size_t kFeatureParity = 47;
inline constexpr size_t kFeatureRowRemapInfo = 48;
inline constexpr size_t kFeatureRepairStatus = 49;
inline constexpr size_t kFeatureLinkOptical = 50;
inline constexpr size_t kFeatureLinkDisable = 51;
inline constexpr size_t kFeatureLinkEnable = 52;

}  // namespace test_support

// A test program whose sanitized allocator returns null for a request above 1 GiB
// instead of ending the program, so the library's answer to it shows:
// QVDEV_TEST_BOUNDED_ALLOCATOR() once at file scope, and
// QVDEV_TEST_SKIP_UNLESS_BOUNDED() first in each test that needs the bound.
#if defined(__SANITIZE_ADDRESS__)
#define QVDEV_TEST_BOUNDED_ALLOCATOR() \
  extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }
#define QVDEV_TEST_SKIP_UNLESS_BOUNDED() static_cast<void>(0)
#else
#define QVDEV_TEST_BOUNDED_ALLOCATOR()
#define QVDEV_TEST_SKIP_UNLESS_BOUNDED() GTEST_SKIP() << "only the sanitized allocator is bounded here"
#endif
