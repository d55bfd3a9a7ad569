// The optical module of a link port: the driver's copy of the module's management
// memory, and its decode into the caller's record, a pure function of the reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/transport.h"
#include "qvdev.h"

namespace qvdev {

inline constexpr size_t kModuleImageSize = 768;

// QUOR_GET_OPTICAL_INFO: the port goes in; the module's position, presence, lanes and
// memory come back.
struct OpticalInfoRequest {
  driverRequestHead head;
  uint32_t port;
  // A decimal number, or for a 4-lane port two joined by a colon; five bytes that
  // need not hold a zero.
  char port_text[5];
  uint8_t present;
  uint8_t unused26[2];
  uint32_t lane_count;
  // Bytes 0-127 the lower memory, then upper pages 00h, 01h, 02h, an unread page,
  // and page 11h, 128 bytes each.
  uint8_t module_image[kModuleImageSize];
};
static_assert(sizeof(OpticalInfoRequest) == 800);
static_assert(offsetof(OpticalInfoRequest, port_text) == 20 && offsetof(OpticalInfoRequest, present) == 25);
static_assert(offsetof(OpticalInfoRequest, lane_count) == 28 && offsetof(OpticalInfoRequest, module_image) == 32);

// Every user sends the request in head version 6.
inline constexpr int kOpticalInfoVersion = 6;

// Fills the caller's zeroed record from a reply: the module's position, presence and
// lane count always, everything else only for a present module.
void decodeOpticalModule(const OpticalInfoRequest &reply, qvdevOpticalInfo_t &info);

// One 16-byte text field of the module memory into a 16-byte record field: the bytes
// up to the first zero or unprintable one, at most 15, without trailing spaces, and
// zeros after them (index 15 always).
void copyPrintableField(char *to, const uint8_t *from);

}  // namespace qvdev
