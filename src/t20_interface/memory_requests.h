// The driver records of the memory, ECC and retired-pages-operation requests, which
// operations of more than one area send.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/transport.h"
#include "t20_interface/request.h"

namespace qvdev {

// QUOR_GET_MEMORY_INFO. Amounts in KiB.
struct MemoryInfoRequest {
  driverRequestHead head;
  uint64_t phy_total;
  uint64_t phy_used;
  uint64_t virt_total;
  uint64_t virt_used;
  uint64_t chl_num;   // room of the channel list in, channels reported out
  uint64_t each_chl;  // address of the channel list (u64 per channel), 0 for none
  uint64_t arm_os_total;
  uint64_t arm_os_free;
  uint8_t mem_kind;
  uint8_t reserved81[7];
  uint64_t fast_alloc_total;
  uint64_t fast_alloc_free;
  uint64_t ext_mem1;
  uint64_t ext_mem2;
};
static_assert(QUOR_GET_MEMORY_INFO == 0x40785A03);
static_assert(offsetof(MemoryInfoRequest, chl_num) == 48);
static_assert(offsetof(MemoryInfoRequest, mem_kind) == 80);
static_assert(offsetof(MemoryInfoRequest, fast_alloc_total) == 88);
static_assert(offsetof(MemoryInfoRequest, ext_mem2) == 112);
QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_MEMORY_INFO, MemoryInfoRequest);

enum MemKind : uint8_t { MEM_KIND_OS = 0, MEM_KIND_DEVICE = 1 };

// QUOR_GET_ECC_INFO.
struct eccInfoRequest {
  driverRequestHead head;
  uint64_t single_biterr;
  uint64_t multi_biterr;
  uint64_t single_multierr;
  uint64_t multi_multierr;
  uint64_t corrected_err;
  uint64_t uncorrect_err;
  uint64_t total_err;
  uint64_t die2die_crc_err;
  uint64_t die2die_crc_err_overflow;
  uint64_t ext_err;
  uint8_t inline_ecc_support;
  uint8_t reserved97[3];
  uint32_t list1_count;  // room in, entries reported out
  uint64_t list1_addr;   // an eccErrorEntry array, 0 for none
  uint64_t ext_count1;
  uint64_t ext_count2;
  uint32_t list2_count;
  uint8_t reserved132[4];
  uint64_t list2_addr;
};
static_assert(QUOR_GET_ECC_INFO == 0x40905A06);
static_assert(offsetof(eccInfoRequest, ext_err) == 88);
static_assert(offsetof(eccInfoRequest, inline_ecc_support) == 96);
static_assert(offsetof(eccInfoRequest, list1_count) == 100);
static_assert(offsetof(eccInfoRequest, list1_addr) == 104);
static_assert(offsetof(eccInfoRequest, list2_count) == 128);
static_assert(offsetof(eccInfoRequest, list2_addr) == 136);
QVDEV_SHARED_REQUEST_RECORD(QUOR_GET_ECC_INFO, eccInfoRequest);

// A head and N u32 words. Where a request carries a selector, it is the first word
// and the values follow it.
template <size_t N>
struct WordsRequest {
  driverRequestHead head;
  uint32_t words[N];
};

// QUOR_CTRL_RETIRED_PAGES_OP: selector 0 gets the operation value, 1 sets it.
QVDEV_SHARED_REQUEST_RECORD(QUOR_CTRL_RETIRED_PAGES_OP, WordsRequest<2>);
static_assert(QUOR_CTRL_RETIRED_PAGES_OP == 0x40185A2E);
inline constexpr uint32_t kRetiredPagesOpGet = 0;
inline constexpr uint32_t kRetiredPagesOpSet = 1;

}  // namespace qvdev
