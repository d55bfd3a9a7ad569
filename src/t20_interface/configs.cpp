// Device configurations and the driver side of the event interface: single
// requests with no feature check and no trace, relayed to and from the driver, and
// the event types a driver version can deliver.
#include <cstddef>
#include <cstdint>

#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

enum ConfigOp : uint32_t { CONFIG_SET = 0, CONFIG_GET = 1, CONFIG_ACTIVATE = 2, CONFIG_RESET = 3 };
enum EventOp : uint32_t { EVENT_REGISTER = 1, EVENT_WAIT = 2, EVENT_UNREGISTER = 3, EVENT_RELEASE = 4 };

constexpr int kEventVersion = 0;
constexpr uint32_t kAllConfigs = 0xFFFFFFFF;
constexpr uint64_t kNoValue = ~uint64_t{0};

}  // namespace

namespace {

// Any non-zero result fails, so a positive driver code maps as a failure too.
using ConfigsRequest = Request<QUOR_CTRL_DEVICE_CONFIGS>;
constexpr RequestForm kConfigsForm{.on_failure = OnFailure::AnyNonZeroMapped};

// Only -1 fails; any other result is success.
using EventRequest = Request<QUOR_CTRL_DEVICE_EVENT>;

int sendConfigs(int dev, uint32_t op, uint32_t id, uint64_t value, uint64_t *reply = nullptr) {
  ConfigsRequest req(__func__, kHeadVersion, dev, kConfigsForm);
  const int code = req.send([&](DeviceConfigsRequest &r) {
    r.config_op = op;
    r.config_id = id;
    r.config_value = value;
  });
  if (code == QVDEV_SUCCESS && reply != nullptr) *reply = req.record.config_value;
  return code;
}

int sendEvent(int dev, uint32_t op, int eventFd) {
  EventRequest req(__func__, kEventVersion, dev);
  return req.send([&](DeviceEventRequest &r) {
    r.event_op = op;
    r.event_fd = static_cast<uint32_t>(eventFd);
  });
}

}  // namespace

int T20CardInfo::qvdevDeviceSetConfigs(uint64_t value, uint32_t configId, int dev) {
  return sendConfigs(dev, CONFIG_SET, configId, value);
}

// The value is taken whatever length the driver says it filled.
int T20CardInfo::qvdevDeviceGetConfigs(uint64_t *value, uint32_t configId, int dev) {
  return sendConfigs(dev, CONFIG_GET, configId, kNoValue, value);
}

int T20CardInfo::qvdevDeviceActiveConfigs(int dev) { return sendConfigs(dev, CONFIG_ACTIVATE, kAllConfigs, kNoValue); }

int T20CardInfo::qvdevDeviceResetConfigs(int dev) { return sendConfigs(dev, CONFIG_RESET, kAllConfigs, kNoValue); }

// A registration the driver already holds fails with 16, which the event interface
// counts as a failed registration.
int T20CardInfo::qvdevRegisterDeviceEvent(uint32_t eventType, int dev, int eventFd) {
  EventRequest req(__func__, kEventVersion, dev);
  const int code = req.send([&](DeviceEventRequest &r) {
    r.event_op = EVENT_REGISTER;
    r.event_fd = static_cast<uint32_t>(eventFd);
    r.event_type = eventType;
  });
  if (code != QVDEV_SUCCESS) return code;
  return req.record.already_registered == 1 ? QVDEV_ERROR_DUPLICATE : QVDEV_SUCCESS;
}

int T20CardInfo::qvdevReleaseDeviceEvent(int dev, int eventFd) { return sendEvent(dev, EVENT_RELEASE, eventFd); }

int T20CardInfo::qvdevUnregisterDeviceEvent(int dev, int eventFd) { return sendEvent(dev, EVENT_UNREGISTER, eventFd); }

// The driver writes the event's two words into a reply area of ours; words it did
// not write stay zero. The type field is the event interface's to set.
int T20CardInfo::qvdevWaitDeviceEvent(qvdevEventData_t *event, int dev, int eventFd) {
  uint64_t reply[2] = {0, 0};
  EventRequest req(__func__, kEventVersion, dev);
  const int code = req.send([&](DeviceEventRequest &r) {
    r.event_op = EVENT_WAIT;
    r.event_fd = static_cast<uint32_t>(eventFd);
    r.wait_flag = 1;
    r.reply_addr = reinterpret_cast<uintptr_t>(reply);
  });
  if (code != QVDEV_SUCCESS) return code;
  event->data = reply[0];
  event->auxData = reply[1];
  event->deviceHandle = static_cast<uint32_t>(dev);
  return QVDEV_SUCCESS;
}

// Each component is tested on its own, as the drivers that brought events number
// them: 5.9.40 passes and 5.10.34 does not.
int T20CardInfo::qvdevGetSupportedEventTypes(uint64_t *typeMask, int dev) {
  (void)dev;
  const uint16_t major = driver_major_ver;
  const uint16_t minor = driver_minor_ver;
  const uint16_t build = driver_build_ver;
  const bool supported =
      (major <= 5 && (minor > 10 || build > 34)) || (major == 6 && (minor != 0 || build >= 2)) || major >= 7;
  if (!supported) return QVDEV_ERROR_NOT_SUPPORTED;
  *typeMask = 1;
  return QVDEV_SUCCESS;
}

int T20CardInfo::qvdevInjectEventError(uint64_t value, int dev) {
  Request<QUOR_INJECT_EVENT_ERROR> req(__func__, kEventVersion, dev);
  return req.send([value](InjectEventErrorRequest &r) { r.error_value = value; });
}

}  // namespace qvdev
