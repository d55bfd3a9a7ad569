// The partitioning side of the simulated driver, per driver handle.
//
// The partition configuration (attribute 10, QUOR_ATTR_VPXU_CONFIG): a get writes the
// handle's configuration of the kind asked (kind 8 when the payload offers entries of
// 176 bytes at +84, else kind 2) into the payload and its lists through the addresses
// the payload gives, never more entries than the capacity offered; a restore
// (QUOR_RESTORE_ATTRIBUTE) keeps what it decodes from the payload and the lists.
//
// It also makes "/etc/quorvalen", the directory of the library's saved configuration,
// below the host's root: no test reaches the real one.
//
//   qvsim::PartitionModel& partitions = host.layer<qvsim::PartitionModel>();
//   partitions.vpxu_config(0, 2, {.word = 7, .counts = {3, 1, 2}});
//   ... qvdevRestoreVpxu(0) ...
//   partitions.restores()[0].lists[0]
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_model.h"
#include "model_attributes.h"
#include "qvsim.h"

namespace qvsim {

inline constexpr std::uint32_t kAttrSriovMode = 4;
inline constexpr std::uint32_t kAttrPi = 5;
inline constexpr std::uint32_t kAttrInstanceName = 8;
inline constexpr std::uint32_t kAttrVpxuConfig = 10;
inline constexpr const char* kVpxuConfigDir = "/etc/quorvalen";
inline constexpr const char* kVpxuConfigFile = "/etc/quorvalen/vpxu.bat";

// One list of a configuration kind: the payload words of its count and address, the
// size of an entry and the entries its area holds.
struct VpxuList {
  std::size_t count_offset;
  std::size_t address_offset;
  std::size_t entry_size;
  std::uint32_t capacity;
};
// The lists of kind 2 (three) and kind 8 (five; lists 2 and 3 share their count).
const std::vector<VpxuList>& vpxu_lists(std::uint32_t kind);

// What a handle's driver holds of one configuration kind.
struct VpxuConfig {
  std::optional<std::string> card_name = std::nullopt;  // payload 0 (32 bytes); unset: the card's model name
  std::uint32_t word = 0;                // payload 32
  std::uint8_t byte = 0;                 // payload 67
  std::uint32_t kind2_word = 0;          // payload 80 of kind 2
  std::array<std::uint32_t, 5> counts{};  // entries of each list
  std::uint8_t seed = 1;                  // the entry bytes are derived from it

  // The bytes of list i as the driver writes them (counts[i] entries).
  std::vector<std::uint8_t> list(std::uint32_t kind, std::size_t i) const;
};

// A restore as the driver decoded it.
struct RestoredConfig {
  std::uint16_t handle = 0;
  std::uint16_t version = 0;
  std::uint32_t offered = 0;
  std::uint32_t kind = 0;
  std::string card_name;
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  std::uint32_t word80 = 0;
  std::uint32_t word84 = 0;
  std::array<std::uint32_t, 5> counts{};
  std::vector<std::vector<std::uint8_t>> lists;  // the bytes of each list as counted
};

struct PartitionState;

class PartitionModel : public Layer {
 public:
  explicit PartitionModel(Host& host);
  ~PartitionModel() override;

  PartitionModel& vpxu_config(std::uint16_t handle, std::uint32_t kind, VpxuConfig config);
  std::vector<RestoredConfig> restores() const;
  void clear_restores();

 private:
  Host* host_;
  std::shared_ptr<PartitionState> state_;
};

}  // namespace qvsim
