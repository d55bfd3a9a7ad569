// The monitor service's answers to the version command.
#include "model_versions.h"

#include <cstring>

namespace qvsim {

namespace {

// Both ends are included when an answer is set without a command number. The monitor derives its
// reply area from the same numbers and writes no reply to a text that holds none of them.
constexpr int kFirstAnsweredNumber = 1;
constexpr int kLastAnsweredNumber = 5;
// Byte offsets of 16-bit fields in the card's info record.
constexpr std::size_t kMcuMajor = 16;
constexpr std::size_t kMcuMinor = 18;
constexpr std::size_t kDriverMajor = 22;
constexpr std::size_t kDriverMinor = 24;
constexpr std::size_t kDriverBuild = 26;

// Copying the bytes avoids a misaligned read. There is no bounds check, so offset + 2 must stay
// within the record.
std::uint16_t info_u16(const Card& card, std::size_t offset) {
  std::uint16_t value = 0;
  std::memcpy(&value, card.info().data() + offset, sizeof(value));
  return value;
}

FirmwareDriverVersions card_versions(const Card& card) {
  return {info_u16(card, kMcuMajor), info_u16(card, kMcuMinor), info_u16(card, kDriverMajor),
          info_u16(card, kDriverMinor), info_u16(card, kDriverBuild)};
}

}  // namespace

std::string version_reply(const FirmwareDriverVersions& v) {
  return "Firmware: v" + std::to_string(v.fw_major) + "." + std::to_string(v.fw_minor) + "\nDriver: v" +
         std::to_string(v.driver_major) + "." + std::to_string(v.driver_minor) + "." + std::to_string(v.driver_build) +
         "\n";
}

// This text is the key under which rules are stored, so its spacing must equal the sent command
// exactly.
std::string version_command(int number, int driver_handle) {
  return "qvdev " + std::to_string(number) + " version " + std::to_string(driver_handle);
}

MonitorVersions& MonitorVersions::answer(int driver_handle, const FirmwareDriverVersions& versions) {
  return answer_text(driver_handle, version_reply(versions));
}

MonitorVersions& MonitorVersions::answer_text(int driver_handle, const std::string& text) {
  for (int number = kFirstAnsweredNumber; number <= kLastAnsweredNumber; ++number) {
    answer_text(number, driver_handle, text);
  }
  return *this;
}

MonitorVersions& MonitorVersions::answer_text(int number, int driver_handle, const std::string& text) {
  // Replies match the whole text, so the reply for handle 1 is not used for handle 10. Setting one
  // again replaces the earlier reply.
  monitor_->reply(version_command(number, driver_handle), text);
  return *this;
}

MonitorVersions& MonitorVersions::from_cards(Cards& cards) {
  for (std::size_t i = 0; i < cards.size(); ++i) {
    answer(cards.number_of(i), card_versions(cards.card(i)));
  }
  return *this;
}

MonitorVersions& MonitorVersions::mark_error(int number, int driver_handle) {
  monitor_->mark_error(version_command(number, driver_handle));
  return *this;
}

MonitorVersions& MonitorVersions::fail(int number, int driver_handle, Result result) {
  // A failure wins over a reply set for the same command, whereas an error mark still lets the
  // reply be written.
  monitor_->fail(version_command(number, driver_handle), result);
  return *this;
}

std::vector<MonitorCommand> MonitorVersions::commands() const {
  std::vector<MonitorCommand> matching;
  // The monitor returns a copy of its log, so moving entries out leaves the log intact.
  for (MonitorCommand& command : monitor_->commands()) {
    if (command.text.find(" version ") != std::string::npos) matching.push_back(std::move(command));
  }
  return matching;
}

namespace {
// Every handle of a card answers with its card's own versions, on a host that runs the
// monitor service (a host without one stays without one).
const HandleDefaultsRegistration kVersionDefaults([](Host& host, std::size_t index, std::uint16_t handle) {
  // Constructing MonitorVersions calls host.monitor(), which would create the node on a host meant
  // to lack it.
  if (!host.has_node(kMonitorNode)) return;
  MonitorVersions(host).answer(handle, card_versions(Cards(host).card(index)));
});
}  // namespace

}  // namespace qvsim
