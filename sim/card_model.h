// The cards of the simulated host: what the driver's control node answers about
// them (card info, driver and device info, VM info, feature-support tables, card
// counts, link-port value), their device and capability nodes, their exclusive-mode files, PCI
// slots, and a log of the edge-in-use requests it was sent.
//
//   qvsim::Host host;
//   qvsim::Cards cards(host);
//   cards.add(qvsim::Card::type(20).serial(0x1234).with_instances(2));
//   cards.add(qvsim::Card::type(26).number(5).without_node().state(0));
//
// A card is described by value and copied in by add(); its nodes and files are made
// then. Everything the driver answers is read from the stored card when a request
// arrives, so card(i) may still change the answers (not the nodes) afterwards.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvsim.h"

namespace qvsim {

// ---- Request numbers of the driver that the card model serves -----------------------

inline constexpr std::uint32_t kGetCardCount = request_number(Dir::read, 8, 'Z', 0);
inline constexpr std::uint32_t kGetCardInfo = request_number(Dir::write, 296, 'Z', 1);
inline constexpr std::uint32_t kGetLinkPortIp = request_number(Dir::read, 48, 'Z', 50);
inline constexpr std::uint32_t kGetVmInfo = request_number(Dir::write, 20, 'Z', 7);
inline constexpr std::uint32_t kGetSupportTable = request_number(Dir::write, 32, 'Z', 21);
inline constexpr std::uint32_t kSetEdgeInUse = request_number(Dir::write, 20, 'Z', 53);
inline constexpr std::uint32_t kGetT20CardCount = request_number(Dir::read, 40, 'Z', 68);
inline constexpr std::uint32_t kGetDriverInfo = request_number(Dir::both, 32, 'Y', 11);
inline constexpr std::uint32_t kGetDeviceInfo = request_number(Dir::both, 40, 'Y', 12);
inline constexpr std::uint32_t kGetNodePciInfo = request_number(Dir::both, 16, 'Y', 46);
inline constexpr std::uint32_t kCapGetPciInfo = request_number(Dir::read, 14, 0xC0, 1);
static_assert(kGetDriverInfo == 0xC020590B && kGetDeviceInfo == 0xC028590C && kGetNodePciInfo == 0xC010592E);
static_assert(kCapGetPciInfo == 0x800EC001 && kGetVmInfo == 0x40145A07 && kSetEdgeInUse == 0x40145A35);
static_assert(kGetCardCount == 0x80085A00 && kGetT20CardCount == 0x80285A44 && kGetLinkPortIp == 0x80305A32);

inline constexpr const char* kControlNode = "/dev/quorvalen_ctl";

// The node id the driver derives from a node's device number, and the device number
// that a node with a given id carries. Ids whose bits 8 to 19 are set have no node.
constexpr std::uint64_t node_unique_id(std::uint64_t rdev) { return ((rdev >> 8) << 20) | (rdev & 0xFF); }
constexpr dev_t rdev_for_unique_id(std::uint64_t unique_id) {
  return static_cast<dev_t>(((unique_id >> 20) << 8) | (unique_id & 0xFF));
}
static_assert(node_unique_id(rdev_for_unique_id(0xF0'000'05)) == 0xF0'000'05);

// ---- Card-info fields ----------------------------------------------------------------

// The scalar fields of the card-info reply: setter name, offset, type.
#define QVSIM_CARD_INFO_FIELDS(X)        \
  X(mcu_major_ver, 16, std::uint16_t)    \
  X(mcu_minor_ver, 18, std::uint16_t)    \
  X(mcu_build_ver, 20, std::uint16_t)    \
  X(driver_major_ver, 22, std::uint16_t) \
  X(driver_minor_ver, 24, std::uint16_t) \
  X(driver_build_ver, 26, std::uint16_t) \
  X(bus_type, 28, std::uint16_t)         \
  X(subsystem_id, 32, std::uint32_t)     \
  X(device_id, 36, std::uint32_t)        \
  X(vendor_id, 40, std::uint16_t)        \
  X(subsystem_vendor, 42, std::uint16_t) \
  X(domain, 44, std::uint32_t)           \
  X(bus, 48, std::uint32_t)              \
  X(device, 52, std::uint32_t)           \
  X(func, 56, std::uint32_t)             \
  X(ipu_cluster, 60, std::uint16_t)      \
  X(ipu_core, 64, std::uint32_t)         \
  X(max_speed, 68, std::uint32_t)        \
  X(max_width, 72, std::uint32_t)        \
  X(card_name, 76, std::uint32_t)        \
  X(card_sn, 80, std::uint64_t)          \
  X(second_sn, 120, std::uint64_t)       \
  X(qsfpdd_status, 128, std::uint8_t)    \
  X(spare_word, 146, std::uint16_t)      \
  X(slot_id, 148, std::uint16_t)         \
  X(pcie_fw_version, 152, std::uint64_t) \
  X(chip_id, 160, std::uint8_t)          \
  X(secure_mode, 161, std::uint8_t)      \
  X(ddr_value0, 196, std::uint32_t)      \
  X(ddr_value1, 200, std::uint32_t)      \
  X(ddr_value2, 204, std::uint32_t)      \
  X(card_form, 208, std::uint64_t)       \
  X(fv52_value, 220, std::uint16_t)      \
  X(fv53_value, 222, std::uint16_t)      \
  X(subbuild_ver, 224, std::uint16_t)

// The text and byte-block fields: setter name, offset, width.
#define QVSIM_CARD_INFO_BLOCKS(X) \
  X(model_name, 88, 32)           \
  X(uuid, 129, 16)                \
  X(secure_info, 162, 32)         \
  X(part_number, 226, 32)         \
  X(chassis_text, 258, 32)

inline constexpr std::size_t kCardInfoSize = 296;
inline constexpr std::size_t kCardTypeOffset = 76;  // the card_name field: the card type code
inline constexpr std::size_t kSupportEntries = 53;

// ---- Nodes, instances, tables ----------------------------------------------------------

// How a node of a card or instance appears under "/dev/".
struct NodeSpec {
  bool present = true;
  mode_t mode = 0600;
  mode_t kind = S_IFCHR;
  int open_error = 0;  // non-zero: opening fails with this errno
};

// The driver's feature-support table for one device: the entries it writes and the
// entry count it reports (which may be shorter than what it writes).
struct SupportTable {
  std::array<std::uint8_t, kSupportEntries> entries;
  std::uint32_t count = kSupportEntries;
  int error = 0;  // non-zero: the request fails with this errno

  SupportTable() { entries.fill(1); }
  SupportTable& unsupported(std::size_t index);
  SupportTable& reported_count(std::uint32_t n) {
    count = n;
    return *this;
  }
  SupportTable& fails(int err = EIO) {
    error = err;
    return *this;
  }
};

// Which way of partitioning made an instance: none for a card's own instances.
enum class InstanceKind : std::uint8_t { card, pi, spxu };

// A sub-device (partition instance) of a card, reached through a capability node.
// Its card-info reply is its card's, with its own UUID when it was given one.
class Instance {
 public:
  static Instance id(int instance_id);

  Instance& uuid(const std::array<std::uint8_t, 16>& bytes) {
    uuid_ = bytes;
    return *this;
  }
  // One of the card's virtual functions: its bit is set in the VM-info bit map.
  Instance& virtual_function(bool on = true) {
    virtual_function_ = on;
    return *this;
  }
  Instance& unique_id(std::uint64_t id) {
    unique_id_ = id;
    return *this;
  }
  Instance& state(std::uint32_t s) {
    state_ = s;
    return *this;
  }
  Instance& without_node() {
    node_.present = false;
    return *this;
  }
  Instance& node_mode(mode_t mode) {
    node_.mode = mode;
    return *this;
  }
  Instance& node_kind(mode_t kind) {
    node_.kind = kind;
    return *this;
  }
  // The device memory it holds of its card's, in KiB: its handle answers it when the
  // memory layer was given nothing for that handle.
  Instance& memory_kib(std::uint64_t kib) {
    memory_kib_ = kib;
    return *this;
  }
  // The way of partitioning that made it and the card memory it books, in KiB: the
  // instances of both ways share one card's memory through these.
  Instance& books(InstanceKind kind, std::uint64_t kib) {
    kind_ = kind;
    booked_kib_ = kib;
    return *this;
  }

  int instance_id() const { return id_; }
  const std::optional<std::uint64_t>& given_unique_id() const { return unique_id_; }
  const std::optional<std::array<std::uint8_t, 16>>& given_uuid() const { return uuid_; }
  bool is_virtual_function() const { return virtual_function_; }
  std::uint32_t device_state() const { return state_; }
  const NodeSpec& node() const { return node_; }
  const std::optional<std::uint64_t>& given_memory_kib() const { return memory_kib_; }
  InstanceKind kind() const { return kind_; }
  std::uint64_t booked_kib() const { return booked_kib_; }

 private:
  int id_ = 1;
  std::optional<std::uint64_t> unique_id_;
  std::optional<std::array<std::uint8_t, 16>> uuid_;
  bool virtual_function_ = false;
  std::uint32_t state_ = 0;
  NodeSpec node_;
  std::optional<std::uint64_t> memory_kib_;
  InstanceKind kind_ = InstanceKind::card;
  std::uint64_t booked_kib_ = 0;
};

// ---- A card ---------------------------------------------------------------------------

class Card {
 public:
  // A card whose card-info reply reports this card type code, filled to the full 296
  // bytes with a plausible identity; every field can be changed.
  static Card type(std::uint32_t card_type);

  // Identity in the driver: its device number (default: the lowest free one) and the
  // unique id it lists (default: derived from the number).
  Card& number(int device_number);
  Card& unique_id(std::uint64_t id);
  // The state its device-info reply reports; only 0 lets a device without a node in.
  Card& state(std::uint32_t s);

  // Card-info reply fields.
#define QVSIM_CARD_FIELD_SETTER(name, offset, type) Card& name(type value);
  QVSIM_CARD_INFO_FIELDS(QVSIM_CARD_FIELD_SETTER)
#undef QVSIM_CARD_FIELD_SETTER
  // Texts are cut to 31 characters and terminated; raw blocks are copied as given
  // (up to the field's width), so a text can fill its field without a terminator.
  Card& model_name(std::string_view text);
  Card& part_number(std::string_view text);
  Card& chassis_text(std::string_view text);
  Card& uuid(std::string_view sixteen_bytes);
  Card& secure_info(std::string_view bytes);
  Card& info_block(std::size_t offset, std::string_view bytes);
  Card& serial(std::uint64_t sn) { return card_sn(sn); }
  Card& model(std::string_view text) { return model_name(text); }
  Card& bdf(std::uint32_t domain, std::uint32_t bus, std::uint32_t device, std::uint32_t func);
  // The length the driver reports as filled (the bytes beyond it are still written),
  // and the result of the request.
  Card& info_length(std::uint32_t length);
  Card& info_result(Result result);
  Card& info_fails(int error = EIO) { return info_result(Result::fail(error)); }

  // Sub-devices and virtual functions.
  Card& with_instances(int n);  // instances 1 to n
  Card& instance(Instance inst);
  // The sub-device count its device-info reply reports (default: the instances).
  Card& reported_sub_count(std::uint32_t n);
  // Bit k: virtual function k + 1; the instances marked as virtual functions add theirs.
  Card& vfs(std::uint8_t bitmap);

  // Its node "/dev/quorvalen_dev<number>", or "/dev/<name>" once named; a name that
  // does not begin with "quorvalen_dev" is a node discovery does not pair.
  Card& without_node();
  Card& node_name(std::string name);
  Card& node_mode(mode_t mode);
  Card& node_kind(mode_t kind);
  Card& node_unopenable(int error = EACCES);
  // An extra capability node "/dev/quorvalen-caps/cap_pxu<number>" for the device.
  Card& cap_node();
  // The address its node reports, when it differs from the card's own.
  Card& node_reports(std::uint32_t bus, std::uint32_t device, std::uint32_t func);

  // The driver's exclusive-mode file of the card (default "0\n").
  Card& exclusive_mode(std::string contents);
  Card& without_exclusive_mode_file();
  // A "/sys/bus/pci/slots/<name>" entry holding the card's address.
  Card& slot(std::string name);

  Card& support(SupportTable table);
  Card& unsupported(std::size_t index);

  // The link-port value of QUOR_GET_LINK_PORT_IP (default 0, no ports).
  Card& link_port_value(std::uint64_t value);

  // What the model reads.
  std::uint32_t card_type() const { return field_u32(kCardTypeOffset); }
  std::optional<int> given_number() const { return number_; }
  std::uint64_t unique_id_or(std::uint64_t fallback) const { return unique_id_.value_or(fallback); }
  std::uint32_t device_state() const { return state_; }
  const std::array<std::uint8_t, kCardInfoSize>& info() const { return info_; }
  std::uint32_t info_length() const { return info_length_; }
  const Result& info_result() const { return info_result_; }
  const std::vector<Instance>& instances() const { return instances_; }
  std::vector<Instance>& instances() { return instances_; }
  std::uint32_t sub_count() const;
  std::uint8_t vf_bitmap() const;
  const NodeSpec& node() const { return node_; }
  const std::optional<std::string>& given_node_name() const { return node_name_; }
  bool has_cap_node() const { return cap_node_; }
  std::uint32_t field_u32(std::size_t offset) const;
  // The address its node reports: bus, device, function.
  std::array<std::uint32_t, 3> node_address() const;
  const std::optional<std::string>& exclusive_mode_text() const { return exclusive_mode_; }
  const std::optional<std::string>& slot_name() const { return slot_; }
  const SupportTable& support_table() const { return support_; }
  std::uint64_t link_port() const { return link_port_; }
  bool address_given() const { return address_given_; }
  bool serial_given() const { return serial_given_; }

 private:
  Card() = default;
  template <class T>
  Card& put(std::size_t offset, T value);

  std::optional<int> number_;
  std::optional<std::uint64_t> unique_id_;
  std::uint32_t state_ = 0;
  std::array<std::uint8_t, kCardInfoSize> info_{};
  std::uint32_t info_length_ = kCardInfoSize;
  Result info_result_ = Result::ok();
  std::vector<Instance> instances_;
  std::optional<std::uint32_t> sub_count_;
  std::uint8_t vfs_ = 0;
  NodeSpec node_;
  std::optional<std::string> node_name_;
  bool cap_node_ = false;
  std::optional<std::array<std::uint32_t, 3>> node_address_;
  std::optional<std::string> exclusive_mode_ = std::string("0\n");
  std::optional<std::string> slot_;
  SupportTable support_;
  std::uint64_t link_port_ = 0;
  bool address_given_ = false;
  bool serial_given_ = false;
};

// The device memory of a card of a type code, in KiB, as its driver knows it: the
// demo's kinds have theirs, any other type 16 GiB.
std::uint64_t card_memory_kib(std::uint32_t card_type);
// The type code of the demo's cards of a kind.
std::uint32_t demo_card_type(DemoKind kind);

// ---- The model ---------------------------------------------------------------------------

// Which layout of the device-info reply carries the sub-device ids.
enum class SubIdLayout {
  inline_list,  // the reply's own list (older drivers)
  array,        // the caller's 128-entry array (newer drivers)
  both,
};

struct EdgeRequest {
  std::uint16_t handle = 0;
  std::uint32_t value = 0;
};

struct CardState;

// The API of the card model. Cards is a handle on a host's card model; CardModel is
// the model itself, one per host.
class Cards {
 public:
  explicit Cards(Host& host);

  // Adds a card: its nodes and files appear now. One that names the number of a card
  // that left (unplug) takes its place in the driver for good: the driver lists, counts
  // and answers for the new card under that number, and the one that left cannot come
  // back. Returns the model for chaining.
  Cards& add(const Card& card);
  std::size_t size() const;
  // The stored card at an index (order of add), its answers still changeable while no
  // other thread sends requests; instances join and leave through the calls below,
  // under the model's lock, whatever other threads do.
  Card& card(std::size_t index);
  // The device number a card was given (order of add).
  int number_of(std::size_t index) const;
  // The card of a driver handle's device (its low byte), by its place in the model.
  std::optional<std::size_t> index_of(std::uint16_t handle) const;
  // An instance that joins, or leaves, a card already added: the driver lists it from
  // the next discovery on, and its capability node appears or goes with it; one that
  // leaves takes what every layer held of its handle with it (on_leave). An
  // instance of an id the card lists already stays as it is, but takes the UUID, the
  // memory and the booking of the one given when that has them.
  Cards& add_instance(std::size_t index, Instance inst);
  Cards& remove_instance(std::size_t index, int instance_id);
  // A card that leaves the host, and one that comes back: while it is out the driver
  // neither lists, counts nor answers for it and its nodes are gone; plugged again, it
  // is back under its own number with its nodes, as it stands.
  Cards& unplug(std::size_t index);
  Cards& plug(std::size_t index);
  bool plugged(std::size_t index) const;
  // An instance that joins a card under its lowest instance id from `first` to `last`
  // that no instance of any kind holds, made by `make` for that id with the card's
  // lock held (it must not call the model); the id, or none when all are taken.
  // With `room_kib`, it joins only when the memory booked by the card's instances of
  // both ways, its own included, stays within it (Instance::books): an sPXU instance
  // is judged beside every instance of either way, a PI instance beside an sPXU
  // instance (its way judges its own by their slices); none then too. The judgement
  // and the join are one step under the model's lock.
  std::optional<int> add_free_instance(std::size_t index, int first, int last,
                                       const std::function<Instance(int id, const Card& card)>& make,
                                       std::optional<std::uint64_t> room_kib = std::nullopt);
  // The booking of an instance the card lists changed to `inst`'s, as add_instance
  // changes it, when it fits in `room_kib` as add_free_instance judges; false, and
  // nothing changed, when it does not.
  bool rebook(std::size_t index, const Instance& inst, std::uint64_t room_kib);
  // What a layer holds of a driver handle goes when the handle's instance leaves its
  // card (remove_instance: a destroy or a take-down of either way), so that an id used
  // again starts as a new instance does. Every registered `forget` runs for the
  // handle that left, with the lock of instance changes held (no instance joins under
  // that id before every layer forgot it) and no other lock of the model's; it must
  // not join or remove instances.
  Cards& on_leave(std::function<void(std::uint16_t handle)> forget);
  // Whether the card lists an instance that this way of partitioning made.
  bool holds(std::size_t index, InstanceKind kind) const;
  // The ids of a card's instances, as the driver lists them now.
  std::vector<int> instance_ids(std::size_t index) const;
  // The memory the instance of an instance handle holds (Instance::memory_kib); none
  // for a handle of no instance or an instance given none.
  std::optional<std::uint64_t> instance_memory_kib(std::uint16_t handle) const;
  // Marks exactly these instances of a card as its virtual functions.
  Cards& virtual_functions(std::size_t index, const std::set<int>& instance_ids);
  // The bit map of the VM-info reply for a handle of a card; none for a handle of
  // no card.
  std::optional<std::uint8_t> vfs_of(std::uint16_t handle) const;
  // The driver handles of a card (order of add): its device, then its instances.
  std::vector<std::uint16_t> handles_of(std::size_t index) const;
  // The card that serves a driver handle: the device itself, one of its instances or
  // one of its virtual functions; null for a handle of no card.
  const Card* serving(std::uint16_t handle) const;
  // Node paths the model made.
  static std::string device_node(int number);
  static std::string cap_node_of(int number);
  static std::string instance_node(int number, int instance_id);
  // A file of a card's directory below "/proc/driver/quorvalen/pxus/" (order of add).
  std::string proc_file(std::size_t index, const char* name) const;
  std::string exclusive_mode_file(std::size_t index) const;

  // Driver info: its version and the device count it reports (default: the cards).
  Cards& driver_version(std::uint32_t major, std::uint32_t minor, std::uint32_t build);
  Cards& reported_count(std::int32_t n);
  Cards& sub_id_layout(SubIdLayout layout);
  // Card counts of QUOR_GET_CARD_COUNT (a byte) and QUOR_GET_T20_CARD_COUNT (default:
  // the cards) and the result of the latter request.
  Cards& card_count(std::uint32_t n);
  Cards& t20_card_count(std::uint32_t n);
  Cards& t20_card_count_result(Result result);
  // The table for handles of no card.
  Cards& default_support(SupportTable table);
  // "/proc/self/cgroup": a container line, a plain line, or no readable file.
  Cards& inside_container(bool docker = true);
  Cards& outside_container();
  Cards& cgroup_unreadable();
  // Edge-in-use requests, oldest first, and the result they get.
  std::vector<EdgeRequest> edge_requests() const;
  Cards& edge_in_use_result(Result result);

  Host& host() const { return *host_; }

 protected:
  Cards(Host& host, std::shared_ptr<CardState> state) : host_(&host), state_(std::move(state)) {}
  // Sets one host-wide answer under the model's lock.
  template <class Member, class Value>
  Cards& set(Member CardState::*member, Value value);
  Cards& set_plugged(std::size_t index, bool plugged);
  Host* host_;
  std::shared_ptr<CardState> state_;
};

class CardModel : public Layer, public Cards {
 public:
  explicit CardModel(Host& host);
  ~CardModel() override;
};

// ---- Serving requests from a layer's state --------------------------------------------

// Serves control-node requests, each with a member of a layer's shared state that is
// given the host's cards; the handlers keep the state alive. A layer lists its
// requests once:
//   serve_requests(host, state_, {{kGetPcieLink, &PcieState::link}});
template <class State>
void serve_requests(Host& host, const std::shared_ptr<State>& state,
                    std::initializer_list<std::pair<std::uint32_t, Result (State::*)(Cards&, Request&)>> requests) {
  Cards cards(host);
  for (const auto& [number, member] : requests) {
    host.on_request(kControlNode, number,
                    [state, cards, member](Request& req) mutable { return ((*state).*member)(cards, req); });
  }
}

// Forgets, by the state's forget(handle), what a layer's state holds of a handle whose
// instance left its card (Cards::on_leave); the layer keeps owning its state. A layer
// registers it once, beside its requests:
//   forget_left_handles(host, state_);
template <class State>
void forget_left_handles(Host& host, const std::shared_ptr<State>& state) {
  Cards(host).on_leave([weak = std::weak_ptr<State>(state)](std::uint16_t handle) {
    if (const std::shared_ptr<State> held = weak.lock()) held->forget(handle);
  });
}

// ---- What every card brings ------------------------------------------------------------

// What a model layer adds to each card: Cards::add runs every registered one (in
// registration order) once the card's nodes and files exist, so that a card answers
// every request of the built exports by default; the layer's own API still changes
// those answers afterwards. Each layer registers its own at the end of its file:
//   const qvsim::CardDefaultsRegistration kPcieDefaults([](qvsim::Host& host, std::size_t) {
//     host.layer<qvsim::PcieModel>();
//   });
using CardDefaults = void (*)(Host& host, std::size_t index);
void register_card_defaults(CardDefaults defaults);
struct CardDefaultsRegistration {
  explicit CardDefaultsRegistration(CardDefaults defaults) { register_card_defaults(defaults); }
};

// What a layer adds to each driver handle of a card: its device's and each of its
// instances', also of an instance that joins it later (add_instance,
// add_free_instance, a partition layer's creation), so that a new instance answers
// as the card's first ones do. Run after the card defaults, without the card
// model's lock (for an instance that joins, with its lock of instance changes held,
// so that a leave of the same id forgets them after them, never before):
//   const qvsim::HandleDefaultsRegistration kConfigDefaults(
//       [](qvsim::Host& host, std::size_t, std::uint16_t handle) { ... });
using HandleDefaults = void (*)(Host& host, std::size_t index, std::uint16_t handle);
void register_handle_defaults(HandleDefaults defaults);
struct HandleDefaultsRegistration {
  explicit HandleDefaultsRegistration(HandleDefaults defaults) { register_handle_defaults(defaults); }
};

}  // namespace qvsim
