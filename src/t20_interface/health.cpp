// How a device is doing: its state, health and heartbeat from the driver, its codec
// turbo state from the driver's /proc file, and the reset that the driver carries out.
#include "t20_interface/health.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/trace.h"
#include "common/transport.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr char kProcRoot[] = "/proc/driver/quorvalen/pxus/";
constexpr char kCodecTurboFile[] = "codec_turbo";
// Cards of this family run their codecs in turbo mode and publish no file.
constexpr char kTurboModelPrefix[] = "PXU-B10";
// The driver writes a few short lines; a longer line is judged by its start, and a
// file that never ends (not the driver's) is read no further than this.
constexpr size_t kTurboLineRoom = 4096;
constexpr size_t kTurboFileLimit = size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The word of a "CODEC Turbo : %s" line, read into room for one more character than
// the longest word that counts, so a longer word matches neither.
enum class TurboWord { None, Disable, Enable };

TurboWord turboWordOf(const char *line) {
  char word[sizeof("DISABLE") + 1] = {};
  if (std::sscanf(line, "CODEC Turbo : %8s", word) != 1) return TurboWord::None;
  const std::string_view text(word);
  if (text == "DISABLE") return TurboWord::Disable;
  if (text == "ENABLE") return TurboWord::Enable;
  return TurboWord::None;
}

// Reads one line, its newline dropped, keeping only its first bytes that fit; false
// at the end of the file or once the file limit is reached.
bool readLine(std::FILE *file, char (&line)[kTurboLineRoom], size_t &consumed) {
  size_t kept = 0;
  bool any = false;
  int c = 0;
  while (consumed < kTurboFileLimit && (c = std::getc(file)) != EOF) {
    ++consumed;
    any = true;
    if (c == '\n') break;
    if (kept + 1 < sizeof(line)) line[kept++] = static_cast<char>(c);
  }
  line[kept] = '\0';
  return any;
}

// Applies every matching line of the file in order; false when it cannot be opened.
bool readCodecTurbo(const std::string &path, uint32_t &codec_turbo) {
  File file(std::fopen(path.c_str(), "re"));
  if (!file) return false;
  char line[kTurboLineRoom];
  size_t consumed = 0;
  while (readLine(file.get(), line, consumed)) {
    const TurboWord word = turboWordOf(line);
    if (word != TurboWord::None) codec_turbo = word == TurboWord::Enable ? 1 : 0;
  }
  return true;
}

}  // namespace

std::string cardProcDirOf(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function) {
  char address[48];  // room for four full 32-bit fields, so no address is cut
  std::snprintf(address, sizeof(address), "%04x:%02x:%02x.%x", domain, bus, device, function);
  return std::string(kProcRoot) + address + "/";
}

std::string getCardProcDir(int version, int handle) {
  qvdevPCIeInfo_t pcie{};
  pcie.version = static_cast<uint32_t>(version);
  if (qvdevGetPCIeInfo(&pcie, handle) != QVDEV_SUCCESS) return {};
  return cardProcDirOf(pcie.pciDomain, pcie.pciBus, pcie.pciDevice, pcie.pciFunction);
}

int T20CardInfo::qvdevGetDeviceState(qvdevDeviceState_t *state, int dev) {
  Request<QUOR_GET_DEVICE_STATE> req(__func__, state->version, dev,
                                     {.start = "qvdev get device state",
                                      .shape = StartShape::DeviceAfterBlank,
                                      .end = "qvdev get device state Info ending",
                                      .on_failure = OnFailure::AnyNonZeroMapped});
  if (int code = req.send()) return code;
  state->state = req.record.device_state;
  return req.finish();
}

int T20CardInfo::qvdevResetDevice(qvdevResetDevice_t *reset, int dev) {
  // The driver takes a reset only in the head version, whatever the caller's record is.
  Request<QUOR_RESET_DEVICE> req(__func__, kHeadVersion, dev,
                                 {.start = "qvdev reset device",
                                  .shape = StartShape::DeviceAfterBlank,
                                  .on_failure = OnFailure::AnyNonZeroMapped});
  if (int code = req.send()) return code;
  reset->resetResult = req.record.reset_result;
  return req.finish();
}

int T20CardInfo::qvdevInternalGetCardHealthState(qvdevCardHealthState_t *health, int dev) {
  Request<QUOR_GET_HEALTH_STATE> req(__func__, health->version, dev, {.start = "get card health state"});
  if (int code = req.send()) return code;
  health->health = req.record.card_state;
  health->cardState = req.record.card_state;
  health->healthCode = req.record.health_code;
  if (vlogEnabled(11)) {
    // The byte goes out as the character it is, not as digits.
    LogMessage line(0, __FILE__, __func__, __LINE__);
    traceItem(line.prefix(), "tmp.card_state",
              std::string_view(reinterpret_cast<const char *>(&req.record.card_state), 1));
  }
  return req.finish();
}

int T20CardInfo::qvdevInternalGetCardHeartbeatCount(qvdevCardHeartbeatCount_t *count, int dev) {
  uint32_t heartbeat_count = 0;
  Request<QUOR_GET_ATTRIBUTE> req(__func__, count->version, dev,
                                  {.start = "qvdev get heartbeat count", .feature = FEATURE_GET_ATTRIBUTE});
  if (int code = req.send(attributeBody(QUOR_ATTR_HEARTBEAT, &heartbeat_count))) return code;
  count->heartbeatCount = heartbeat_count;
  return req.finish();
}

int T20CardInfo::qvdevGetCodecTurbo(qvdevCodecTurbo_t *turbo, int dev) {
  Operation op(__func__, static_cast<int>(turbo->version), dev, {.start = "get codec turbo"});
  op.startLine();
  static_assert(sizeof(kTurboModelPrefix) - 1 <= sizeof(model_name));
  if (std::strncmp(model_name, kTurboModelPrefix, sizeof(kTurboModelPrefix) - 1) == 0) {
    turbo->codecTurbo = 1;
  } else {
    const std::string dir = getCardProcDir(static_cast<int>(turbo->version), dev);
    if (dir.empty() || !readCodecTurbo(dir + kCodecTurboFile, turbo->codecTurbo)) return QVDEV_ERROR_NOT_SUPPORTED;
  }
  return op.finish();
}

}  // namespace qvdev
