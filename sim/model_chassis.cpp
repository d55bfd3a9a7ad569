// The chassis data of the simulated cards.
#include "model_chassis.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "handle_store.h"

namespace qvsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Offsets count from the start of an entry, whose byte 0 holds the valid bits, so the first field
// begins at 1.
struct EntryField {
  std::size_t at;
  std::size_t width;
};

// Where a list's entries go in one place, and how they are laid out there.
struct EntryLayout {
  std::size_t size;
  std::array<EntryField, 4> fields;
};

// The entry size is the end of the last field: 45 + 8 = 53. Entries follow each other without
// padding, so size is also the stride.
constexpr EntryLayout kList1{53, {{{1, 20}, {21, 16}, {37, 8}, {45, 8}}}};
constexpr EntryLayout kList2Buffer{53, {{{1, 24}, {25, 16}, {41, 4}, {45, 8}}}};
// The inline form of the second list has a third field of 2 bytes, not 4. That moves the last
// field from 45 to 43 and shrinks the entry from 53 to 51, so this list needs a layout for each
// place.
constexpr EntryLayout kList2Inline{51, {{{1, 24}, {25, 16}, {41, 2}, {43, 8}}}};
constexpr EntryLayout kList3{65, {{{1, 16}, {17, 16}, {33, 16}, {49, 16}}}};

struct ListPlace {
  std::size_t count;  // u8: capacity in, count out
  std::size_t inline_area;
  std::size_t inline_room;
  std::size_t address;  // u64 of the buffer
  EntryLayout inline_layout;
  EntryLayout buffer_layout;
};
// The inline areas must end before the next count byte: 61 + 4 * 53 = 273 and 274 + 2 * 51 = 376,
// each exactly the next list's count. The third ends at 377 + 2 * 65 = 507, just below the
// extended length at 508. A change to a layout or a room has to keep these sums.
constexpr ListPlace kPlaces[3] = {{60, 61, 4, 520, kList1, kList1},
                                  {273, 274, 2, 528, kList2Inline, kList2Buffer},
                                  {376, 377, 2, 536, kList3, kList3}};

constexpr std::size_t kValid = 16;
constexpr std::size_t kExtendedLength = 508;
constexpr std::size_t kExtendedAddress = 512;

// Writes only the text's own bytes: a shorter text leaves the rest of its field as it was, and one
// as long as the field fills it with no terminator.
void putText(Bytes& out, std::size_t at, std::size_t width, const std::string& text) {
  out.put_bytes(at, text.data(), std::min(width, text.size()));
}

// The room is a number of entries, not bytes, and entries beyond it are dropped.
void putEntries(Bytes out, const EntryLayout& layout, const std::vector<ChassisEntry>& entries, std::size_t room) {
  const std::size_t written = std::min(room, entries.size());
  for (std::size_t i = 0; i < written; ++i) {
    const std::size_t base = i * layout.size;
    out.put<std::uint8_t>(base, entries[i].valid);
    for (std::size_t n = 0; n < 4; ++n) {
      putText(out, base + layout.fields[n].at, layout.fields[n].width, entries[i].fields[n]);
    }
  }
}

// Decides only which place's entry count is reported; serve() fills both places whatever the
// answer.
bool listsInBuffers(std::uint32_t card_type) {
  return card_type == 26 || card_type == 27 || card_type == 30 || card_type == 31;
}

}  // namespace

// Shared by the model and its request callback. The inherited handles map holds the reply for each
// driver handle, and offers records what requests asked for; both are used under the inherited
// mutex.
struct ChassisState : HandleStore<ChassisReply> {
  std::vector<ChassisOffer> offers;

  // The handle is checked before the length, so a request wrong in both gets ENODEV. A refused
  // request returns before it is recorded and leaves no offer.
  Result serve(Cards& cards, Request& req) {
    const Card* card = cards.serving(req.handle());
    if (card == nullptr) return Result::fail(ENODEV);
    if (req.offered() != kChassisInfoSize) return Result::fail(EINVAL);
    // The capacities and the extended length must be read before anything is written, because the
    // answer puts its counts and length in the same bytes: 60, 273, 376 and 508.
    ChassisOffer offer{req.version(),
                       req.offered(),
                       req.handle(),
                       {req.get<std::uint8_t>(60), req.get<std::uint8_t>(273), req.get<std::uint8_t>(376)},
                       req.get<std::uint32_t>(kExtendedLength),
                       true};
    // One zero address is enough to make the flag false. It is only recorded for the test and does
    // not change how the request is served.
    for (std::size_t address : {kExtendedAddress, kPlaces[0].address, kPlaces[1].address, kPlaces[2].address}) {
      offer.addresses = offer.addresses && req.get<std::uint64_t>(address) != 0;
    }
    // The reply is copied under the lock and written out after it is released. A handle without a
    // reply keeps this default, so its valid bits, counts and extended length are all written as
    // 0.
    ChassisReply reply;
    {
      Lock lock(mutex);
      keep_recent(req.host(), offers, offer);
      if (auto found = handles.find(req.handle()); found != handles.end()) reply = found->second;
    }
    Bytes& out = req.record();
    out.put<std::uint8_t>(kValid, reply.valid);
    out.put<std::uint64_t>(24, reply.serial);
    out.put<std::uint32_t>(32, reply.date);
    putText(out, 36, 8, reply.text1);
    putText(out, 44, 16, reply.text2);
    const bool buffers = listsInBuffers(card->field_u32(76));
    const ChassisList* lists[3] = {&reply.list1, &reply.list2, &reply.list3};
    for (std::size_t l = 0; l < 3; ++l) {
      const ListPlace& place = kPlaces[l];
      const ChassisList& list = *lists[l];
      putEntries(out.sub(place.inline_area, place.inline_room * place.inline_layout.size), place.inline_layout,
                 list.inline_entries, place.inline_room);
      const std::size_t capacity = offer.capacities[l];
      // The buffer view is sized from the capacity the caller offered, and the same capacity
      // limits the entries, so a capacity of 0 writes none.
      putEntries(req.payload(place.address, capacity * place.buffer_layout.size), place.buffer_layout,
                 list.buffer_entries, capacity);
      // The count is not cut to the capacity: with two buffer entries and a capacity of 1 on a
      // card that uses buffers, one entry is written and 2 is reported.
      const std::size_t own = buffers ? list.buffer_entries.size() : list.inline_entries.size();
      out.put<std::uint8_t>(place.count, list.reported.value_or(static_cast<std::uint8_t>(own)));
    }
    Bytes extended = req.payload(kExtendedAddress, offer.extended_capacity);
    putText(extended, 0, offer.extended_capacity, reply.extended);
    // Reports the full size even when the text was cut: a text of 10 bytes with a capacity of 4
    // writes 4 bytes and reports 10.
    out.put<std::uint32_t>(kExtendedLength,
                           reply.extended_length.value_or(static_cast<std::uint32_t>(reply.extended.size())));
    out.put<std::uint8_t>(544, reply.ip_version);
    out.put(545, reply.ip);
    req.set_returned(kChassisInfoSize);
    return Result::ok();
  }
};

ChassisModel::ChassisModel(Host& host) : state_(std::make_shared<ChassisState>()) {
  Cards cards(host);
  std::shared_ptr<ChassisState> state = state_;
  // The lambda is mutable because serve() takes its captured Cards by non-const reference.
  host.on_request(kControlNode, kGetChassisInfo,
                  [state, cards](Request& req) mutable { return state->serve(cards, req); });
  forget_left_handles(host, state_);
}

ChassisModel::~ChassisModel() = default;

ChassisModel& ChassisModel::reply(std::uint16_t handle, ChassisReply reply) {
  state_->set(handle, std::move(reply));
  return *this;
}

// Returns a copy made under the lock, so the caller can go through it while further requests are
// recorded.
std::vector<ChassisOffer> ChassisModel::offers() const {
  Lock lock(state_->mutex);
  return state_->offers;
}

void ChassisModel::clear_offers() {
  Lock lock(state_->mutex);
  state_->offers.clear();
}

namespace {

const CardDefaultsRegistration kChassisDefaults([](Host& host, std::size_t) { host.layer<ChassisModel>(); });

// The demo cards share one chassis; the second reads its lists from the buffers.
ChassisReply demoChassis(bool buffers) {
  // The two places differ in length on purpose of telling them apart: the reported count is 1 for
  // a card that uses the inline area and 2 for one that uses the buffers.
  const ChassisList slots{
      .inline_entries = {{.fields = {"SLOT-A", "PXU", "1", "OK"}}},
      .buffer_entries = {{.fields = {"SLOT-A", "PXU", "1", "OK"}}, {.fields = {"SLOT-B", "PXU", "2", "OK"}}}};
  // Valid 0x1F sets all five bits. The address gives 4 of its 16 bytes and the others are zero.
  ChassisReply reply{.valid = 0x1F,
                     .serial = 0x5157434800000042ull,
                     .date = 1767225600,  // 2026-01-01
                     .text1 = "QVCH-4U",
                     .text2 = "QUORVALEN RACK 4",
                     .list1 = slots,
                     .list2 = {.inline_entries = {{.fields = {"PSU-0", "1600W", "A", "OK"}}},
                               .buffer_entries = {{.fields = {"PSU-0", "1600W", "A", "OK"}},
                                                  {.fields = {"PSU-1", "1600W", "B", "OK"}}}},
                     .list3 = {.inline_entries = {{.fields = {"FAN-0", "8000", "rpm", "OK"}}},
                               .buffer_entries = {{.fields = {"FAN-0", "8000", "rpm", "OK"}}}},
                     .ip_version = 4,
                     .ip = {10, 0, 16, 172}};
  // Only the extended text depends on the flag. Without it the text stays empty and a length of 0
  // is reported; the lists are the same for both.
  if (buffers) reply.extended = "QVCH-4U-R2";
  return reply;
}

const DemoRegistration kDemoChassis([](Host& host) {
  for (const DemoCard& card : demo_scenario().cards) {
    host.layer<ChassisModel>().reply(card.handle,
                                     demoChassis(card.kind == DemoKind::pxu_d30 || card.kind == DemoKind::pxu_d20));
  }
});

}  // namespace

}  // namespace qvsim
