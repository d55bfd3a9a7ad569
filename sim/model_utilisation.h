// How busy the simulated cards are, per driver handle: core and tiny-core values
// (QUOR_GET_CORE_UTIL), the device CPU with its per-core detail entries
// (QUOR_GET_CPU_UTIL), the CPU sampling interval (QUOR_CTRL_CPU_SAMPLING), codec
// values (QUOR_GET_CODEC_UTIL) and the table of processes that use the card
// (QUOR_GET_PROCESS_INFO, QUOR_GET_PROCESS_UTIL, QUOR_GET_PROCESS_UTIL_EXT).
//
// The driver writes at most what each request offers room for and reports its own
// counts, which a test sets apart from what is written (also above the room). The
// tiny-core values follow the core values written; the codec values of each kind
// start where the reported counts before it, each at most the room of its kind, put
// them. A process request lists the handle's table, or the view set for that request
// (a process missing, or listed twice). A set of the sampling interval stores it and
// a get answers it. A handle of no card is ENODEV, a length offered other than the
// record's (40, 24, 32) EINVAL. Every card answers with zeros and no processes until
// given values.
//
//   qvsim::UtilisationModel& util = host.layer<qvsim::UtilisationModel>();
//   util.cores(0, {.chip_util = 42, .cores = {10, 20, 30}});
//   util.processes(0, {{.pid = 4242, .util = 2999, .phy_memused = 1 << 20}});
//   util.view(0, qvsim::ProcessRequest::util_ext, {});
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "card_model.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kGetCoreUtil = request_number(Dir::write, 40, 'Z', 8);
inline constexpr std::uint32_t kGetCodecUtil = request_number(Dir::write, 32, 'Z', 9);
inline constexpr std::uint32_t kGetCpuUtil = request_number(Dir::write, 40, 'Z', 41);
inline constexpr std::uint32_t kCtrlCpuSampling = request_number(Dir::write, 24, 'Z', 42);
inline constexpr std::uint32_t kGetProcessInfo = request_number(Dir::write, 32, 'Z', 4);
inline constexpr std::uint32_t kGetProcessUtil = request_number(Dir::write, 32, 'Z', 54);
inline constexpr std::uint32_t kGetProcessUtilExt = request_number(Dir::write, 32, 'Z', 55);
static_assert(kGetCoreUtil == 0x40285A08 && kGetCodecUtil == 0x40205A09 && kGetCpuUtil == 0x40285A29);
static_assert(kCtrlCpuSampling == 0x40185A2A && kGetProcessInfo == 0x40205A04);
static_assert(kGetProcessUtil == 0x40205A36 && kGetProcessUtilExt == 0x40205A37);

struct CoreUtil {
  std::uint16_t chip_util = 0;
  std::vector<std::uint8_t> cores = {};
  std::optional<std::uint8_t> core_num = std::nullopt;  // reported; default: the cores written
  std::vector<std::uint8_t> tiny_cores = {};
  std::optional<std::uint8_t> tinycore_num = std::nullopt;  // reported; default: the tiny cores written
};

using CpuDetail = std::array<std::uint8_t, 7>;

struct CpuUtil {
  std::uint16_t chip_util = 0;
  std::vector<std::uint8_t> cores = {};
  std::vector<CpuDetail> details = {};                  // written at 7·i when the request offers a detail area
  std::optional<std::uint8_t> core_num = std::nullopt;  // reported; default: cores.size()
};

struct CodecUtil {
  std::vector<std::uint8_t> video = {};
  std::vector<std::uint8_t> image = {};
  std::vector<std::uint8_t> scaler = {};
  // Reported counts; default: the size of each list.
  std::optional<std::uint8_t> vpu_num = std::nullopt;
  std::optional<std::uint8_t> jpu_num = std::nullopt;
  std::optional<std::uint8_t> scaler_num = std::nullopt;
};

struct Process {
  std::uint64_t pid = 0;
  std::uint64_t util = 0;                 // thousandths
  std::array<std::uint32_t, 3> ext = {};  // thousandths
  std::uint64_t phy_memused = 0;
  std::uint64_t virt_memused = 0;
};

enum class ProcessRequest { info, util, util_ext };

struct UtilisationState;

class UtilisationModel : public Layer {
 public:
  explicit UtilisationModel(Host& host);
  ~UtilisationModel() override;

  UtilisationModel& cores(std::uint16_t handle, CoreUtil util);
  UtilisationModel& cpu(std::uint16_t handle, CpuUtil util);
  UtilisationModel& codecs(std::uint16_t handle, CodecUtil util);
  UtilisationModel& sampling_interval(std::uint16_t handle, std::uint32_t timer);
  std::uint32_t sampling_interval_of(std::uint16_t handle) const;

  // The processes every request lists, unless a view is set for it.
  UtilisationModel& processes(std::uint16_t handle, std::vector<Process> table);
  UtilisationModel& view(std::uint16_t handle, ProcessRequest request, std::vector<Process> listed);
  // The count a request reports in place of the number it lists.
  UtilisationModel& reported(std::uint16_t handle, ProcessRequest request, std::uint32_t count);

 private:
  std::shared_ptr<UtilisationState> state_;
};

}  // namespace qvsim
