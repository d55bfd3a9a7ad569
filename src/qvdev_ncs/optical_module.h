// The optical module of a link port: the driver's copy of the module's management
// memory, and its decode into the caller's record, a pure function of the reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ctl_wire.h"
#include "common/transport.h"
#include "qvdev.h"

namespace qvdev {

// Fills the caller's zeroed record from a reply: the module's position, presence and
// lane count always, everything else only for a present module.
void decodeOpticalModule(const OpticalInfoRequest &reply, qvdevOpticalInfo_t &info);

// One 16-byte text field of the module memory into a 16-byte record field: the bytes
// up to the first zero or unprintable one, at most 15, without trailing spaces, and
// zeros after them (index 15 always).
void copyPrintableField(char *to, const uint8_t *from);

}  // namespace qvdev
