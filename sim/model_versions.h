// The monitor service's answers to the version command "qvdev <n> version <driver
// handle>": a reply in the service's format, any other text, an error mark or a
// failed request, per command number and driver handle.
//
//   qvsim::MonitorVersions versions(host);
//   versions.answer(0, {.fw_major = 1, .fw_minor = 2, .driver_major = 5, .driver_minor = 10, .driver_build = 24});
//   versions.from_cards(cards);  // every card's own versions, as its card-info reply has them
//
// Error marks and failures match by prefix, as the monitor's rules do: the rule of
// handle 1 also hits handles 10 to 19 of the same command number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

struct FirmwareDriverVersions {
  std::uint32_t fw_major = 0;
  std::uint32_t fw_minor = 0;
  std::uint32_t driver_major = 0;
  std::uint32_t driver_minor = 0;
  std::uint32_t driver_build = 0;
};

// "Firmware: v<major>.<minor>\nDriver: v<major>.<minor>.<build>\n".
std::string version_reply(const FirmwareDriverVersions& versions);
// The command text the library sends: "qvdev <number> version <driver handle>".
std::string version_command(int number, int driver_handle);

class MonitorVersions {
 public:
  explicit MonitorVersions(Host& host) : monitor_(&host.monitor()) {}

  // The answer for every command number that the monitor answers (1 to 5).
  MonitorVersions& answer(int driver_handle, const FirmwareDriverVersions& versions);
  MonitorVersions& answer_text(int driver_handle, const std::string& text);
  MonitorVersions& answer_text(int number, int driver_handle, const std::string& text);
  // Each card's own firmware and driver versions, under its device number.
  MonitorVersions& from_cards(Cards& cards);
  MonitorVersions& mark_error(int number, int driver_handle);
  MonitorVersions& fail(int number, int driver_handle, Result result);

  // The version commands the monitor received, oldest first.
  std::vector<MonitorCommand> commands() const;

 private:
  Monitor* monitor_;
};

}  // namespace qvsim
