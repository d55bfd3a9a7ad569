// The instance name read that the PI and the sPXU reports share.
#include "t20_interface/partition.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvdev {
namespace {

// Room of the driver's buffer of an instance name.
constexpr uint32_t kInstanceNameRoom = 128;

}  // namespace

int readInstanceName(const char *trace_name, int version, int dev, uint32_t attribute, uint32_t instance_id,
                     const RequestForm &form, char *field, size_t field_size, std::source_location site) {
  char name[kInstanceNameRoom] = {};
  InstanceNamePayload payload{{}, attribute, 0, instance_id, kInstanceNameRoom, reinterpret_cast<uintptr_t>(name)};
  Request<QUOR_GET_ATTRIBUTE> req(trace_name, version, dev, form, site);
  if (int code = req.send(attributeBody(QUOR_ATTR_INSTANCE_NAME, &payload))) return code;
  name[sizeof(name) - 1] = '\0';
  const size_t length = strnlen(name, field_size - 1);
  std::memset(field, 0, field_size);
  std::memcpy(field, name, length);
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
