// Construction of T20CardInfo from the card-info reply, its destruction, and the
// PCI slot name lookup.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "common/card_types.h"
#include "common/intern.h"
#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {

namespace {

// The model-name row's threshold: the card type is refined only from there.
constexpr uint32_t kModelNameThreshold = 120;

template <auto Src, auto Dst>
void copyField(const CardInfoRequest &reply, cardFixedInfo &card) {
  static_assert(sizeof(reply.*Src) == sizeof(card.*Dst));
  std::memcpy(&(card.*Dst), &(reply.*Src), sizeof(card.*Dst));
}

// A text field may fill all 32 bytes without a terminator: keep 31 characters.
template <auto Src, auto Dst>
void copyText(const CardInfoRequest &reply, cardFixedInfo &card) {
  const auto &src = reply.*Src;
  auto &dst = card.*Dst;
  static_assert(sizeof(src) == sizeof(dst));
  const size_t length = strnlen(src, sizeof(dst) - 1);
  std::memcpy(dst, src, length);
  dst[length] = '\0';
}

template <auto Src>
uint64_t replyValue(const CardInfoRequest &reply) {
  return reply.*Src;
}

struct ReplyField {
  const char *dump_name;  // set for the fields of the field dump
  uint32_t threshold;     // smallest returned length at which the field is taken
  void (*copy)(const CardInfoRequest &, cardFixedInfo &);
  uint64_t (*value)(const CardInfoRequest &);
};

#define QVDEV_REPLY_ROW(type, member, offset, threshold, how) QVDEV_REPLY_ROW_##how(member, threshold),
#define QVDEV_REPLY_ROW_DUMPED(member, threshold)                                           \
  ReplyField {                                                                              \
    "tmp." #member, threshold, copyField<&CardInfoRequest::member, &cardFixedInfo::member>, \
        replyValue<&CardInfoRequest::member>                                                \
  }
#define QVDEV_REPLY_ROW_COPIED(member, threshold) \
  ReplyField { nullptr, threshold, copyField<&CardInfoRequest::member, &cardFixedInfo::member>, nullptr }
#define QVDEV_REPLY_ROW_TEXT(member, threshold) \
  ReplyField { nullptr, threshold, copyText<&CardInfoRequest::member, &cardFixedInfo::member>, nullptr }
#define QVDEV_REPLY_NO_GAP(name, bytes)

constexpr ReplyField kReplyFields[] = {QVDEV_CARD_INFO_FIELDS(QVDEV_REPLY_ROW, QVDEV_REPLY_NO_GAP)};

#undef QVDEV_REPLY_NO_GAP
#undef QVDEV_REPLY_ROW_TEXT
#undef QVDEV_REPLY_ROW_COPIED
#undef QVDEV_REPLY_ROW_DUMPED
#undef QVDEV_REPLY_ROW

constexpr size_t countDumped() {
  size_t count = 0;
  for (const ReplyField &field : kReplyFields) count += field.dump_name != nullptr ? 1 : 0;
  return count;
}
static_assert(countDumped() == 21, "the dump covers mcu_major_ver to card_sn");

// Card types that the model name tells better than the driver; at most one
// prefix matches any model name.
struct ModelPrefix {
  std::string_view prefix;
  uint32_t card_name;
};

constexpr ModelPrefix kModelPrefixes[] = {
    {"PXU-B20", CARD_PXU_B20}, {"PXU-B30", CARD_PXU_B30}, {"PXU-H20", CARD_PXU_H20}, {"PXU-H10", CARD_PXU_H10},
    {"PXU-D10", CARD_PXU_D10}, {"PXU-D20", CARD_PXU_D20}, {"PXU-D25", CARD_PXU_D25}, {"PXU-D30", CARD_PXU_D30},
    {"PXV-F10", CARD_PXV_F10}, {"PXV-F20", CARD_PXV_F20},
};

uint32_t refinedCardType(uint32_t reported, const char *model_name, bool has_model_name) {
  uint32_t type = reported == CARD_PXV_F10_LEGACY ? CARD_PXV_F10 : reported;
  if (!has_model_name) return type;
  const std::string_view model(model_name);
  for (const ModelPrefix &row : kModelPrefixes) {
    if (model.starts_with(row.prefix)) return row.card_name;
  }
  return type;
}

// Construction traces count for the shared module, like the rest of discovery.
bool constructionTraceOn(int level) { return trace_detail::enabledIn(TraceModule::common, level); }

void dumpReply(const CardInfoRequest &reply) {
  LogMessage line(0, __FILE__, "T20CardInfo", __LINE__);
  std::ostream &out = line.prefix();
  for (const ReplyField &field : kReplyFields) {
    if (field.dump_name != nullptr) traceItem(out, field.dump_name, field.value(reply));
  }
}

constexpr const char kSlotsDir[] = "/sys/bus/pci/slots";
constexpr size_t kMaxAddressLine = 1023;

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The first line of a file, newline kept, at most kMaxAddressLine characters;
// empty when nothing can be read.
std::string firstLine(int fd) {
  char text[kMaxAddressLine];
  size_t length = 0;
  while (length < sizeof(text)) {
    const ssize_t got = ::read(fd, text + length, sizeof(text) - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (const void *newline = std::memchr(text + length, '\n', static_cast<size_t>(got))) {
      length = static_cast<const char *>(newline) - text + 1;
      break;
    }
    length += static_cast<size_t>(got);
  }
  return std::string(text, length);
}

}  // namespace

int requestCardInfo(int true_id, uint32_t version, CardInfoRequest &reply) {
  std::memset(&reply, 0, sizeof(reply));
  reply.head = requestHead(version, sizeof(reply), true_id);
  return os_ioctl(g_ctl_fd.load(), QUOR_GET_CARD_INFO, &reply);
}

namespace {

// Slot names by the first line of their address file, from one scan of the slot
// directory: later entries in directory order replace earlier ones, as a scan that
// goes on after a match would.
using SlotTable = std::unordered_map<std::string, std::string>;

SlotTable readSlotTable() {
  SlotTable table;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(kSlotsDir));
  if (!dir) return table;
  while (const dirent *entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string(kSlotsDir) + "/" + entry->d_name + "/address";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    FdCloser closer{fd};
    std::string line = firstLine(fd);
    if (!line.empty()) table.insert_or_assign(std::move(line), entry->d_name);
  }
  return table;
}

// The table of the discovery running on this thread, read at its first use.
thread_local std::optional<SlotTable> *t_discovery_slots = nullptr;

}  // namespace

PciSlotScope::PciSlotScope() : outer_(t_discovery_slots) { t_discovery_slots = &table_; }
PciSlotScope::~PciSlotScope() { t_discovery_slots = outer_; }

std::string getPciSlotName(uint32_t domain, uint32_t bus, uint32_t device) {
  char key[40];
  std::snprintf(key, sizeof(key), "%04x:%02x:%02x\n", domain, bus, device);
  std::optional<SlotTable> once;
  std::optional<SlotTable> &slots = t_discovery_slots != nullptr ? *t_discovery_slots : once;
  if (!slots) slots = readSlotTable();
  const auto found = slots->find(key);
  return found == slots->end() ? "Unknown" : found->second;
}

std::unique_ptr<T20CardInfo> T20CardInfo::create(int true_id) {
  try {
    CardInfoRequest reply;
    // Always in the head version, whatever any caller uses.
    const int result = requestCardInfo(true_id, kHeadVersion, reply);
    if (constructionTraceOn(10)) {
      LogMessage(0, __FILE__, "T20CardInfo", __LINE__).prefix() << "Get cardinfo return " << result;
    }
    if (result == -1) return nullptr;
    if (constructionTraceOn(11)) dumpReply(reply);
    return std::unique_ptr<T20CardInfo>(new T20CardInfo(true_id, reply));
  } catch (const std::exception &) {
    // Out of memory: no object, and discovery reports the failure.
    return nullptr;
  }
}

T20CardInfo::T20CardInfo(int id, const CardInfoRequest &reply) {
  true_id = id;
  is_instance = isInstanceHandle(id);
  const uint32_t filled = reply.head.filled;
  for (const ReplyField &field : kReplyFields) {
    if (filled >= field.threshold) field.copy(reply, *this);
  }
  card_name = refinedCardType(reply.card_name, model_name, filled >= kModelNameThreshold);
  pci_slot_name = internText(getPciSlotName(domain, bus, device));
}

T20CardInfo::~T20CardInfo() = default;

void T20CardInfo::lockForFork() { card_mutex.lock(); }

void T20CardInfo::unlockAfterFork() { card_mutex.unlock(); }

int T20CardInfo::sharedNotSupported() { return QVDEV_ERROR_NOT_SUPPORTED; }

}  // namespace qvdev
