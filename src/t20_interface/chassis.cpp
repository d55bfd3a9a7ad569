// The chassis that holds a card: serial number, date, two texts, three lists of
// short texts and a network address, as the driver marks them valid, in the plain
// and the V2 record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/ctl_wire.h"
#include "common/trace.h"
#include "qvdev.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

constexpr size_t kBufferEntry = kChassisListEntry;  // entries of the list-1 and list-2 buffers
constexpr size_t kList3Entry = kChassisList3Entry;
constexpr size_t kExtendedTextRoom = 12;

enum ChassisValid : uint8_t {
  kValidSerial = 0x01,
  kValidDate = 0x02,
  kValidText1 = 0x04,
  kValidText2 = 0x08,
  kValidAddress = 0x10,
};

// Past this length filled, the driver has written the extended-text length.
constexpr uint32_t kFilledExtendedText = 519;

// One field of a list entry: where it sits in the source entry and how many bytes
// of it are read, and where it goes in the record's element.
struct FieldMap {
  size_t from;
  size_t width;
  size_t to;
};

// One source of one list: the entry layout and how many entries the source holds.
struct ListSource {
  size_t entry_size;
  size_t room;
  FieldMap fields[4];
};

constexpr ListSource kList1Inline{kBufferEntry,
                                  4,
                                  {{1, 20, offsetof(qvdevChassisList1Entry_t, field1)},
                                   {21, 16, offsetof(qvdevChassisList1Entry_t, field2)},
                                   {37, 8, offsetof(qvdevChassisList1Entry_t, field3)},
                                   {45, 8, offsetof(qvdevChassisList1Entry_t, field4)}}};
// The buffer form carries only four bytes of field 3.
constexpr ListSource kList1Buffer{kBufferEntry,
                                  8,
                                  {{1, 20, offsetof(qvdevChassisList1Entry_t, field1)},
                                   {21, 16, offsetof(qvdevChassisList1Entry_t, field2)},
                                   {37, 4, offsetof(qvdevChassisList1Entry_t, field3)},
                                   {45, 8, offsetof(qvdevChassisList1Entry_t, field4)}}};
constexpr ListSource kList2Inline{51,
                                  2,
                                  {{1, 24, offsetof(qvdevChassisList2Entry_t, field1)},
                                   {25, 16, offsetof(qvdevChassisList2Entry_t, field2)},
                                   {41, 2, offsetof(qvdevChassisList2Entry_t, field3)},
                                   {43, 8, offsetof(qvdevChassisList2Entry_t, field4)}}};
constexpr ListSource kList2Buffer{kBufferEntry,
                                  8,
                                  {{1, 24, offsetof(qvdevChassisList2Entry_t, field1)},
                                   {25, 16, offsetof(qvdevChassisList2Entry_t, field2)},
                                   {41, 4, offsetof(qvdevChassisList2Entry_t, field3)},
                                   {45, 8, offsetof(qvdevChassisList2Entry_t, field4)}}};
constexpr ListSource kList3Inline{kList3Entry,
                                  2,
                                  {{1, 16, offsetof(qvdevChassisList3Entry_t, field1)},
                                   {17, 16, offsetof(qvdevChassisList3Entry_t, field2)},
                                   {33, 16, offsetof(qvdevChassisList3Entry_t, field3)},
                                   {49, 16, offsetof(qvdevChassisList3Entry_t, field4)}}};
constexpr ListSource kList3Buffer{
    kList3Entry, 6, {kList3Inline.fields[0], kList3Inline.fields[1], kList3Inline.fields[2], kList3Inline.fields[3]}};

// Every field stays terminated in its element, and no source reaches past its entry.
template <typename Element>
constexpr bool fitsElement(const ListSource &source) {
  for (const FieldMap &field : source.fields) {
    if (field.from + field.width > source.entry_size) return false;
  }
  return source.fields[0].width < source.fields[1].to &&
         source.fields[1].to + source.fields[1].width < source.fields[2].to &&
         source.fields[2].to + source.fields[2].width < source.fields[3].to &&
         source.fields[3].to + source.fields[3].width < sizeof(Element);
}
static_assert(fitsElement<qvdevChassisList1Entry_t>(kList1Inline) &&
              fitsElement<qvdevChassisList1Entry_t>(kList1Buffer));
static_assert(fitsElement<qvdevChassisList2Entry_t>(kList2Inline) &&
              fitsElement<qvdevChassisList2Entry_t>(kList2Buffer));
static_assert(fitsElement<qvdevChassisList3Entry_t>(kList3Inline) &&
              fitsElement<qvdevChassisList3Entry_t>(kList3Buffer));
static_assert(sizeof(ChassisInfoRequest::list1) == kList1Inline.room * kList1Inline.entry_size);
static_assert(sizeof(ChassisInfoRequest::list2) == kList2Inline.room * kList2Inline.entry_size);
static_assert(sizeof(ChassisInfoRequest::list3) == kList3Inline.room * kList3Inline.entry_size);

// Packs the entries of one source into the record's list, dropping an entry whose
// four fields all begin with a zero byte; returns the number of elements kept. The
// driver's count is trusted only as far as the source holds entries.
template <typename Element, size_t N>
uint8_t packList(const ListSource &source, const uint8_t *entries, uint8_t reported, Element (&list)[N]) {
  static_assert(N >= 8 || sizeof(Element) == sizeof(qvdevChassisList3Entry_t));
  const size_t walked = std::min<size_t>(std::min<size_t>(reported, source.room), N);
  size_t kept = 0;
  for (size_t i = 0; i < walked; ++i) {
    const uint8_t *entry = entries + i * source.entry_size;
    char *element = reinterpret_cast<char *>(&list[kept]);
    for (size_t n = 0; n < 4; ++n) {
      if ((entry[0] >> n & 1u) != 0)
        std::memcpy(element + source.fields[n].to, entry + source.fields[n].from, source.fields[n].width);
    }
    bool any = false;
    for (const FieldMap &field : source.fields) any = any || element[field.to] != 0;
    if (any) ++kept;
  }
  return static_cast<uint8_t>(kept);
}

// "%02x%02x:" for the eight byte pairs, the last colon ending the text: 39 characters.
void formatIpv6(const uint8_t (&ip)[16], char (&text)[40]) {
  constexpr char kDigits[] = "0123456789abcdef";
  char *out = text;
  for (size_t i = 0; i < 16; ++i) {
    *out++ = kDigits[ip[i] >> 4];
    *out++ = kDigits[ip[i] & 0xF];
    if (i % 2 == 1) *out++ = ':';
  }
  text[39] = '\0';
}

}  // namespace

namespace {
// An instance is refused before the driver is asked anything.
constexpr RequestForm kChassisForm{
    .start = "get chassis information", .feature = FEATURE_CHASSIS_INFO, .on_instance = OnInstance::RefusedFirst};
}  // namespace

int T20CardInfo::qvdevGetChassisInfo(qvdevChassisInfo_t *info, int dev) {
  const int version = static_cast<int>(info->version);
  Request<QUOR_GET_CHASSIS_INFO> req(__func__, version, dev, kChassisForm);
  if (int code = req.gates()) return code;

  uint8_t list1[kList1Buffer.room * kList1Buffer.entry_size] = {};
  uint8_t list2[kList2Buffer.room * kList2Buffer.entry_size] = {};
  uint8_t list3[kList3Buffer.room * kList3Buffer.entry_size] = {};
  char extended[kExtendedTextRoom] = {};
  std::memset(reinterpret_cast<char *>(info) + sizeof(info->version), 0, sizeof(*info) - sizeof(info->version));
  if (int code = req.send([&](ChassisInfoRequest &r) {
        r.list1_num = static_cast<uint8_t>(kList1Buffer.room);
        r.list2_num = static_cast<uint8_t>(kList2Buffer.room);
        r.list3_num = static_cast<uint8_t>(kList3Buffer.room);
        r.ext_text_len = kExtendedTextRoom;
        r.ext_text_addr = reinterpret_cast<uintptr_t>(extended);
        r.list1_addr = reinterpret_cast<uintptr_t>(list1);
        r.list2_addr = reinterpret_cast<uintptr_t>(list2);
        r.list3_addr = reinterpret_cast<uintptr_t>(list3);
      })) {
    return code;
  }
  const ChassisInfoRequest &reply = req.record;

  if ((reply.valid & kValidText1) != 0) {
    std::memcpy(info->chassis_text1, reply.text1, sizeof(reply.text1));
    if (req.filled() > kFilledExtendedText && reply.ext_text_len != 0) {
      // Cleared first: a shorter extended text must not leave the short form's tail.
      std::memset(info->chassis_text1, 0, sizeof(info->chassis_text1));
      std::memcpy(info->chassis_text1, extended, std::min<size_t>(reply.ext_text_len, kExtendedTextRoom));
    }
  }
  if ((reply.valid & kValidDate) != 0) {
    const time_t seconds = static_cast<time_t>(reply.date);
    struct tm local {};
    if (localtime_r(&seconds, &local) != nullptr) {
      std::strftime(info->chassis_date, sizeof(info->chassis_date), "%Y-%m-%d", &local);
    }
  }
  if ((reply.valid & kValidText2) != 0) std::memcpy(info->chassis_text2, reply.text2, sizeof(reply.text2));
  if ((reply.valid & kValidSerial) != 0) info->chassis_sn = reply.serial;
  if ((reply.valid & kValidAddress) != 0) {
    info->ip_version = reply.ip_version;
    if (reply.ip_version == 4) {
      std::snprintf(info->ip_addr, sizeof(info->ip_addr), "%u.%u.%u.%u", reply.ip[3], reply.ip[2], reply.ip[1],
                    reply.ip[0]);
    } else if (reply.ip_version == 6) {
      formatIpv6(reply.ip, info->ip_addr);
    }
  }

  const bool buffers = cardCapabilities(card_name).pxu_d_family;
  info->list2_num =
      packList(buffers ? kList2Buffer : kList2Inline, buffers ? list2 : reply.list2, reply.list2_num, info->list2);
  info->list3_num =
      packList(buffers ? kList3Buffer : kList3Inline, buffers ? list3 : reply.list3, reply.list3_num, info->list3);
  info->list1_num =
      packList(buffers ? kList1Buffer : kList1Inline, buffers ? list1 : reply.list1, reply.list1_num, info->list1);
  return req.finish();
}

int T20CardInfo::qvdevGetChassisInfoV2(qvdevChassisInfoV2_t *info, int dev) {
  qvdevChassisInfo_t plain;
  std::memset(&plain, 0, sizeof(plain));
  plain.version = info->version;
  if (int code = qvdevGetChassisInfo(&plain, dev)) return code;
  // Every field the two records share, up to the card's text.
  constexpr size_t kShared = offsetof(qvdevChassisInfoV2_t, card_ext_text);
  static_assert(offsetof(qvdevChassisInfo_t, ip_addr) + sizeof(plain.ip_addr) == kShared);
  std::memcpy(info, &plain, kShared);
  static_assert(sizeof(info->card_ext_text) == sizeof(chassis_text));
  std::memcpy(info->card_ext_text, chassis_text, sizeof(info->card_ext_text));
  std::memset(info->reserved0, 0, sizeof(info->reserved0));
  return QVDEV_SUCCESS;
}

}  // namespace qvdev
