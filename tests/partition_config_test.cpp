// The saved partition configuration: what the savers leave in the file (created,
// appended, replaced in place), what a restore finds and sends, seeded files of every
// odd shape, crash safety at each file step, saves racing in threads and processes,
// and the lock of another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/state.h"
#include "core_child.h"
#include "dispatch_fixture.h"
#include "model_partition.h"
#include "qvdev.h"
#include "t20_interface/partition_config.h"
#include "t20_interface/t20_card_info.h"

namespace partition_test {
using namespace test_support;
namespace {

using qvdev::VpxuWriteStatus;
using qvsim::FileCall;
using qvsim::FileCallFault;
using Bytes = std::string;

// The file is one header followed by fixed-size records with no gaps, so record i starts at
// kHeader + i * kRecord. With a 520-byte header and 79464-byte records, the second one starts at
// 79984 and a two-device file is 159448 bytes long.
constexpr size_t kHeader = qvdev::kVpxuHeaderSize;
constexpr size_t kRecord = qvdev::kVpxuRecordSize;
constexpr const char *kFile = qvsim::kVpxuConfigFile;
// The keys are the two cards' addresses in upper-case hex, padded to four, two, two and one
// digits: bdf(1, 0x5E, 0x1F, 3) becomes 0001:5E:1F.3. They must match what SetUp gives the cards,
// or no seeded record would belong to a device.
constexpr const char *kKey0 = "0000:3B:00.0";
constexpr const char *kKey1 = "0001:5E:1F.3";
constexpr const char *kModel = "PXU-D30";

// Copies the value's bytes in the machine's own order, which also works at unaligned offsets.
// Nothing checks the range, so the buffer must already reach offset + sizeof(T). T picks the width
// written, hence the explicit uint32_t where the argument is a plain int.
template <typename T>
void put(Bytes &bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}
template <typename T>
T get(const Bytes &bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Builds a header with the version at offset 0, the record size at offset 4 and zeros after them.
// The defaults give the header a save writes; the seeded cases pass other values to get one that
// is refused or that declares shorter records.
Bytes header(int32_t version = 1, int32_t record_size = static_cast<int32_t>(kRecord)) {
  Bytes bytes(kHeader, '\0');
  put(bytes, 0, version);
  put(bytes, 4, record_size);
  return bytes;
}

// A record as a save leaves it, with the fields a restore reads.
Bytes record(const std::string &key, const std::string &name, int32_t kind, uint8_t fill = 0) {
  // Fields not set here stay zero, so the list counts are 0 and the record passes the capacity
  // checks until a test overwrites a count.
  Bytes bytes(kRecord, '\0');
  for (size_t i = 600; i < 1112; ++i) bytes[i] = static_cast<char>(fill);  // list 1, not a count
  // The key field is bytes 1 to 32 and the name field bytes 33 to 64. A shorter string ends in the
  // zeros already there, while one of 32 characters or more fills its field and leaves no NUL,
  // which some cases rely on.
  std::memcpy(bytes.data() + 1, key.data(), std::min<size_t>(key.size(), 32));
  std::memcpy(bytes.data() + 33, name.data(), std::min<size_t>(name.size(), 32));
  put(bytes, 68, kind);
  // Kind 8 keeps the size of a list 1 entry at 596, and 176 is the value its saves write. In kind
  // 2 the same word is the count of list 1, so it must stay 0 there.
  if (kind == 8) put<uint32_t>(bytes, 596, 176);
  return bytes;
}

// Fixture with two cards of the same type and model that differ in address alone, so a record is
// told apart by its key. Tests set what the driver reports through partitions, call start(), then
// go through save() for the whole path from the driver to the file, or through write() for the
// file step alone.
class VpxuConfig : public LibraryTest {
 protected:
  void SetUp() override {
    partitions = &host.layer<qvsim::PartitionModel>();
    cards.add(qvsim::Card::type(26).model(kModel).bdf(0, 0x3B, 0, 0));
    cards.add(qvsim::Card::type(26).model(kModel).bdf(1, 0x5E, 0x1F, 3));
    // A restore needs effective user 0, so the tests run as a faked root unless they change it.
    host.fake_uids(0, 0);
  }

  // Gives the library's own object for the device, so the savers can be called directly. The cast
  // result is dereferenced unchecked: the device must exist and be served by a T20CardInfo, which
  // means after start().
  static qvdev::T20CardInfo &object(int dev) { return *dynamic_cast<qvdev::T20CardInfo *>(qvdev::backendFor(dev)); }

  // Runs the saver for the kind: kVpxuKindPi goes to the Pi saver and any other value to the SPxu
  // one. The section is opened first so that it covers both the lookup of the object and the save.
  // The result reports a failed get from the driver but not a failed write of the file.
  static int save(int dev, int32_t kind) {
    qvdev::ReadSection section;
    return kind == qvdev::kVpxuKindPi ? object(dev).saveVpxuPiConfig(dev) : object(dev).saveVpxuSPxuConfig(dev);
  }

  // Skips the driver and hands a ready record to the file update, whose status tells created,
  // appended, replaced and the refusals apart. save() hides that status. The bytes must be a whole
  // record, since only a pointer is passed on.
  static VpxuWriteStatus write(int dev, const Bytes &bytes) {
    qvdev::ReadSection section;
    return qvdev::qvdevVpxuUpdateConfig(object(dev), reinterpret_cast<const uint8_t *>(bytes.data()));
  }

  Bytes file() const { return host.read_file(kFile).value_or("<none>"); }
  void seed(const Bytes &bytes) { host.file(kFile, bytes); }

  // What stands in the file's directory besides the file.
  std::set<std::string> others() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(host.host_path(qvsim::kVpxuConfigDir))) {
      const std::string name = entry.path().filename();
      if (name != "vpxu.bat") names.insert(name);
    }
    return names;
  }

  // Set in SetUp to the model layer added to host, and not owned here. It plays the driver's side:
  // it supplies the configurations a save gets and keeps those a restore sends.
  qvsim::PartitionModel *partitions = nullptr;
};

// ---- Saving ----------------------------------------------------------------------------

TEST_F(VpxuConfig, FirstSaveOfEachKindWritesTheHeaderAndTheDriversRecord) {
  start();
  struct KindCase {
    int32_t kind;
    qvsim::VpxuConfig config;
    size_t lists;
    // Arrays, not vectors: a case that cannot throw gives GCC no cleanup path in which
    // to see the config's name as maybe uninitialized.
    std::array<size_t, 5> areas;        // where each list's bytes land
    std::array<size_t, 5> count_words;  // where each list's count lands
  };
  // A list's bytes start after its count: in kind 2 the count of list 2 is at 1112 and its bytes
  // at 1116. Lists 2 and 3 of kind 8 share the count word at 23128, so their counts in the
  // configuration must be equal, here 3 and 3.
  const KindCase kCases[] = {
      {2,
       {.word = 0x1234, .byte = 0x5A, .kind2_word = 77, .counts = {3, 2, 5}, .seed = 9},
       3,
       {600, 1116, 2144},
       {596, 1112, 2140}},
      {8,
       {.word = 0x4321, .byte = 0xA5, .counts = {2, 3, 3, 4, 1}, .seed = 40},
       5,
       {600, 23132, 23644, 24160, 40552},
       {592, 23128, 23128, 24156, 40544}},
  };
  for (const KindCase &c : kCases) {
    SCOPED_TRACE(c.kind);
    // Without this the second kind would replace the record of the first, and the creation of the
    // file would be tested for one kind only.
    host.remove(kFile);
    partitions->vpxu_config(0, c.kind, c.config);
    host.clear_log();
    ASSERT_EQ(save(0, c.kind), QVDEV_SUCCESS);

    const std::vector<qvsim::LogEntry> sent = this->sent(qvsim::kGetAttribute);
    ASSERT_EQ(sent.size(), 1u) << "no feature check, one get";
    EXPECT_EQ(host.log().size(), 1u);
    EXPECT_EQ(sent[0].version, 6);
    EXPECT_EQ(sent[0].offered, 140u);
    EXPECT_EQ(sent[0].sent_at<uint32_t>(16), 10u);

    const Bytes saved = file();
    ASSERT_EQ(saved.size(), kHeader + kRecord);
    EXPECT_EQ(saved.substr(0, kHeader), header());
    const Bytes rec = saved.substr(kHeader);
    EXPECT_EQ(static_cast<uint8_t>(rec[0]), c.config.byte);
    EXPECT_STREQ(rec.data() + 1, kKey0);
    EXPECT_STREQ(rec.data() + 33, kModel);
    EXPECT_EQ(get<int32_t>(rec, 68), c.kind);
    EXPECT_EQ(get<uint32_t>(rec, 72), c.config.word);
    // The words at 592 and 596 trade roles between the kinds. Kind 2 has its extra word at 592 and
    // the count of list 1 at 596; kind 8 has the count of list 1 at 592 and the entry size at 596.
    EXPECT_EQ(get<uint32_t>(rec, c.kind == 2 ? 592 : 596), c.kind == 2 ? 77u : 176u);
    for (size_t i = 0; i < c.lists; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(get<uint32_t>(rec, c.count_words[i]), c.config.counts[i]);
      const std::vector<uint8_t> list = c.config.list(static_cast<uint32_t>(c.kind), i);
      EXPECT_EQ(rec.substr(c.areas[i], list.size()), Bytes(list.begin(), list.end()));
    }
  }
}

// Saves device 0, then device 1, then device 0 again with other contents. The third save must find
// the first record by its key and overwrite that slot: the length stays the same, and the header
// and the second record keep their bytes.
TEST_F(VpxuConfig, ANewDeviceIsAppendedAndAKnownOneReplacedInItsPlace) {
  start();
  partitions->vpxu_config(0, 2, {.word = 1, .counts = {1}});
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  ASSERT_EQ(save(1, 2), QVDEV_SUCCESS);
  const Bytes both = file();
  ASSERT_EQ(both.size(), kHeader + 2 * kRecord);
  EXPECT_STREQ(both.data() + kHeader + 1, kKey0);
  EXPECT_STREQ(both.data() + kHeader + kRecord + 1, kKey1);

  partitions->vpxu_config(0, 2, {.word = 2, .counts = {4, 1, 1}, .seed = 3});
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  const Bytes again = file();
  ASSERT_EQ(again.size(), both.size());
  EXPECT_EQ(get<uint32_t>(again, kHeader + 72), 2u);
  EXPECT_EQ(again.substr(kHeader + kRecord), both.substr(kHeader + kRecord)) << "the other device's bytes";
  EXPECT_EQ(again.substr(0, kHeader), both.substr(0, kHeader));
}

// The get comes before any file work, so when it fails the saver returns the mapped error and no
// file appears. This is the one kind of failure the saver reports; trouble with the file itself
// leaves its result at success.
TEST_F(VpxuConfig, AFailedGetWritesNothingAndTheSaverReportsIt) {
  start();
  struct GetCase {
    const char *what;
    qvsim::Fault fault;
    int expected;
  };
  const GetCase kCases[] = {
      {"refused", qvsim::Fault::error(EBUSY), QVDEV_ERROR_IN_USE},
      {"positive driver code", qvsim::Fault::driver_code(4), QVDEV_ERROR_NOT_SUPPORTED},
      {"valid flag 0", qvsim::Fault::valid_cleared(), QVDEV_ERROR_NOT_SUPPORTED},
  };
  for (const GetCase &c : kCases) {
    SCOPED_TRACE(c.what);
    host.fault(qvsim::kControlNode, qvsim::kGetAttribute, c.fault);
    EXPECT_EQ(save(0, 2), c.expected);
    EXPECT_FALSE(host.exists(kFile));
    host.clear_faults();
  }
}

// What stands at the file's name, or what its open answers: the save leaves anything
// but a missing file or a regular one alone, and the restore reads nothing else, without
// waiting on a FIFO or a device.
TEST_F(VpxuConfig, OnlyAMissingOrARegularFileIsWrittenAndRestoredFrom) {
  start();
  const Bytes rec = record(kKey0, kModel, 2);
  // The fault is tied to the file's own path, so opens of the directory or of a temporary still
  // work. Removing the file first also means that nothing stands at the name before or after the
  // save.
  auto openFails = [this](int error) {
    return [this, error] {
      host.remove(kFile);
      host.fault_file(FileCall::open, FileCallFault::error(error).path(kFile));
    };
  };
  struct NodeCase {
    const char *what;
    std::function<void()> make;  // run before the restore and again before the save
    int restore;
    VpxuWriteStatus save;
  };
  const NodeCase kCases[] = {
      {"no file", [this] { host.remove(kFile); }, QVDEV_SUCCESS, VpxuWriteStatus::Created},
      {"a FIFO without a writer",
       [this] {
         host.remove(kFile);
         ASSERT_EQ(::mkfifo(host.host_path(kFile).c_str(), 0600), 0);
       },
       QVDEV_ERROR_UNKNOWN, VpxuWriteStatus::NotRegular},
      {"a directory",
       [this] {
         host.remove(kFile);
         host.dir(kFile);
       },
       QVDEV_ERROR_UNKNOWN, VpxuWriteStatus::NotRegular},
      {"a link to a character device",
       [this] {
         host.remove(kFile);
         ASSERT_EQ(::symlink("/dev/null", host.host_path(kFile).c_str()), 0);
       },
       QVDEV_ERROR_UNKNOWN, VpxuWriteStatus::NotRegular},
      {"EACCES", openFails(EACCES), QVDEV_ERROR_NO_PERMISSION, VpxuWriteStatus::Unreadable},
      {"EIO", openFails(EIO), QVDEV_ERROR_UNKNOWN, VpxuWriteStatus::Unreadable},
      {"EMFILE", openFails(EMFILE), QVDEV_ERROR_UNKNOWN, VpxuWriteStatus::Unreadable},
      {"ENFILE", openFails(ENFILE), QVDEV_ERROR_UNKNOWN, VpxuWriteStatus::Unreadable},
  };
  for (const NodeCase &c : kCases) {
    SCOPED_TRACE(c.what);
    c.make();
    partitions->clear_restores();
    host.clear_log();
    EXPECT_EQ(qvdevRestoreVpxu(0), c.restore);
    EXPECT_EQ(host.log_count(qvsim::kRestoreAttribute), 0u) << "nothing sent";
    // The restore may have used up the case's fault, since a fault without always() hits a single
    // call. Setting the case up again gives the save the same conditions.
    c.make();
    // symlink_status looks at the link and not at its target, so a save that swapped the link to
    // the device for a regular file would be noticed. For the failing opens both types are
    // not_found, which shows that no file was created.
    const std::filesystem::file_type before = std::filesystem::symlink_status(host.host_path(kFile)).type();
    EXPECT_EQ(write(0, rec), c.save);
    if (c.save == VpxuWriteStatus::Created) {
      EXPECT_EQ(file(), header() + rec);
    } else {
      EXPECT_EQ(std::filesystem::symlink_status(host.host_path(kFile)).type(), before) << "left as it was";
    }
    host.clear_faults();
    EXPECT_TRUE(others().empty());
  }

  // With the directory gone the save gives up and does not create it. write() shows the status,
  // and save() then shows that the caller still gets success.
  host.remove(qvsim::kVpxuConfigDir);
  EXPECT_EQ(write(0, rec), VpxuWriteStatus::NoDirectory);
  EXPECT_FALSE(host.exists(qvsim::kVpxuConfigDir));
  EXPECT_EQ(save(0, 2), QVDEV_SUCCESS) << "the change's caller is not told";
}

// Temporaries left by saves that ended midway go, by their own name (a link, never what
// it names); what stands at a temporary's name and cannot go (a directory) stops no
// save; names a save does not make stay.
TEST_F(VpxuConfig, LeftoversOfEarlierSavesGoAndNoneStopsASave) {
  start();
  const std::string dir = std::string(qvsim::kVpxuConfigDir) + "/";
  // make puts one leftover into a fresh directory, and stays names what must still be there after
  // a save, apart from the file itself.
  struct LeftoverCase {
    const char *what;
    std::function<void()> make;
    std::set<std::string> stays;
  };
  const LeftoverCase kCases[] = {
      {"the fixed name of earlier versions", [&] { host.file(dir + "vpxu.bat.tmp", "old"); }, {}},
      {"a directory at the fixed name", [&] { host.dir(dir + "vpxu.bat.tmp"); }, {"vpxu.bat.tmp"}},
      {"a temporary of a save that died", [&] { host.file(dir + "vpxu.bat.tmp.a1B2c3", "cut"); }, {}},
      {"a directory at a temporary's name", [&] { host.dir(dir + "vpxu.bat.tmp.Zz9Zz9"); }, {"vpxu.bat.tmp.Zz9Zz9"}},
      {"a link at a temporary's name",
       [&] {
         host.file(dir + "keep", "kept");
         // The link comes first and its target second. Removing the leftover must unlink the link
         // and leave keep in place with its contents.
         host.symlink(dir + "vpxu.bat.tmp.link00", dir + "keep");
       },
       {"keep"}},
      {"names no save makes",
       [&] {
         // Each of these names misses the pattern of a temporary in one way: no dot after tmp,
         // seven characters instead of six, an underscore among the six, and no suffix at all. A
         // looser match would delete files that belong to someone else.
         host.file(dir + "vpxu.bat.tmp-notes", "mine");
         host.file(dir + "vpxu.bat.tmp.toolong", "mine");
         host.file(dir + "vpxu.bat.tmp.ab_123", "mine");
         host.file(dir + "vpxu.bat.tmp.", "mine");
       },
       {"vpxu.bat.tmp-notes", "vpxu.bat.tmp.toolong", "vpxu.bat.tmp.ab_123", "vpxu.bat.tmp."}},
  };
  const Bytes rec = record(kKey0, kModel, 2);
  for (bool file_exists : {false, true}) {
    for (const LeftoverCase &c : kCases) {
      SCOPED_TRACE(testing::Message() << c.what << (file_exists ? ", replacing the file" : ", a new file"));
      // Dropping the whole directory clears what the previous case left, including the directories
      // a save cannot remove. It must be made again at once, as a save does not create it and
      // others() has to list it.
      host.remove(qvsim::kVpxuConfigDir);
      host.dir(qvsim::kVpxuConfigDir);
      if (file_exists) seed(header() + rec);
      c.make();
      EXPECT_EQ(write(0, rec), file_exists ? VpxuWriteStatus::Replaced : VpxuWriteStatus::Created);
      EXPECT_EQ(file(), header() + rec);
      EXPECT_EQ(others(), c.stays);
      if (c.stays.count("keep") != 0) {
        EXPECT_EQ(host.read_file(dir + "keep"), "kept") << "the link's target";
      }
      EXPECT_EQ(write(0, rec), VpxuWriteStatus::Replaced) << "and the next save";
      EXPECT_EQ(others(), c.stays);
    }
  }
}

// Each save streams into a name of its own, created exclusively, and renames that one.
TEST_F(VpxuConfig, EverySaveTakesAFreshTemporaryName) {
  start();
  std::set<std::string> names;
  constexpr int kSaves = 4;
  for (int i = 0; i < kSaves; ++i) {
    // The log must hold the calls of one save only, or the open and the rename found below could
    // come from different rounds.
    host.clear_file_log();
    ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
    std::string created;
    std::string renamed;
    for (const qvsim::FileOp &op : host.file_log()) {
      if (op.call == FileCall::open && op.path.rfind(std::string(kFile) + ".tmp.", 0) == 0) created = op.path;
      if (op.call == FileCall::rename && op.target == kFile) renamed = op.path;
    }
    // The 5 is the length of ".tmp.", which is followed by the suffix. If no temporary was opened,
    // created is empty and this check fails too.
    EXPECT_EQ(created.size(), std::string(kFile).size() + 5 + qvdev::kVpxuConfigTempSuffix) << created;
    EXPECT_EQ(renamed, created);
    names.insert(created);
  }
  // The set drops repeated names, so four saves give four entries only if no name was used twice.
  EXPECT_EQ(names.size(), size_t{kSaves});
  EXPECT_TRUE(others().empty());
}

// Four fields of eight hex digits and three separators make 35 characters, more than the 32-byte
// key field holds. Such a device gets no key: the save returns success without asking the driver
// or creating the file, and the restore finds nothing to send.
TEST_F(VpxuConfig, AnAddressWithoutAKeyIsNeitherSavedNorRestored) {
  cards.card(0).bdf(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  start();
  host.clear_log();
  EXPECT_EQ(save(0, 2), QVDEV_SUCCESS);
  EXPECT_FALSE(host.exists(kFile));
  // record() cuts this key to 32 characters, which is just what a truncated address would look
  // like. The restore must not take it for a match.
  seed(header() + record("FFFFFFFF:FFFFFFFF:FFFFFFFF.FFFFFF", kModel, 2));
  EXPECT_EQ(qvdevRestoreVpxu(0), QVDEV_SUCCESS);
  EXPECT_TRUE(host.log().empty());
}

// ---- Seeded files ------------------------------------------------------------------------

struct SeedCase {
  const char *what;
  Bytes seeded;      // "<none>": no file
  Bytes after_save;  // what a save of device 0 leaves; empty: as seeded
  int restore;       // what a restore of device 0 answers
  bool restore_sends;
};

// Each case restores first and saves second from the same seeded bytes, which works because a
// restore leaves the file alone. The driver's configuration is set once, so every save that writes
// a record writes the bytes held in mine.
TEST_F(VpxuConfig, SeededFilesGiveWhatASaveLeavesAndARestoreAnswers) {
  start();
  partitions->vpxu_config(0, 2, {.word = 5, .counts = {1, 1, 1}});
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  const Bytes fresh = file();
  // The expected record comes from a real save, because record() fills in only part of the fields.
  // A save from an unchanged driver must repeat it byte for byte.
  const Bytes mine = fresh.substr(kHeader);
  host.remove(kFile);

  const Bytes other = record(kKey1, kModel, 2, 0x11);
  Bytes over = record(kKey0, kModel, 2);
  // List 1 of kind 2 lies between 600 and 1112, which is 512 bytes or 128 entries of 4. A count of
  // 129 would read into the count word of list 2.
  put<uint32_t>(over, 596, 129);
  Bytes over_list2 = record(kKey0, kModel, 2);
  // List 2 of kind 2 has the 1024 bytes from 1116 to 2140, room for 8 entries of 128 bytes, so 9
  // is the first count that does not fit.
  put<uint32_t>(over_list2, 1112, 9);
  Bytes entry_177 = record(kKey0, kModel, 8);
  // One byte above the allowed entry size. The count of list 1 is 0 here, so the refusal rests on
  // the size itself and not on the product of the two.
  put<uint32_t>(entry_177, 596, 177);
  Bytes spxu_over = record(kKey0, kModel, 8);
  put<uint32_t>(spxu_over, 40544, 129);
  // The 12 characters of the address and 20 more fill the field without a NUL. The key starts like
  // that of device 0 but is not equal to it, so a save keeps this record and appends its own.
  Bytes key_no_nul = record(std::string(kKey0) + std::string(20, 'X'), kModel, 2);
  // Here the name field is full, 7 characters and 25 more, while the key is sound. The save goes
  // by the key and replaces the record; the restore also needs the card name to match and sends
  // nothing.
  Bytes name_no_nul = record(kKey0, std::string(kModel) + std::string(25, 'Y'), 2);
  const Bytes first = record(kKey0, kModel, 2, 0x21);
  const Bytes second = record(kKey0, kModel, 2, 0x22);
  // 33 bytes hold the first byte and the key but no card name. A save follows the size the header
  // declares and writes only the first 33 bytes of its record, and a restore has no name to match,
  // so it sends nothing.
  const Bytes small_header = header(1, 33);

  // A refused header stops both sides and leaves the file as it was. Otherwise the save looks only
  // at the key: matching records are replaced, others kept, and an incomplete record at the end is
  // dropped. A restore that meets too large a count or entry size in its record answers with an
  // error, yet the next save replaces that record.
  const SeedCase kCases[] = {
      {"no file", "<none>", fresh, QVDEV_SUCCESS, false},
      {"empty file", "", "", QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"version 2", header(2) + other, "", QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"519 bytes", header().substr(0, 519), "", QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"record size 0", header(1, 0) + other, "", QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"record size 79465", header(1, 79465) + other, "", QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"record size 33: records too short for a card name", small_header + mine.substr(0, 33),
       small_header + mine.substr(0, 33), QVDEV_SUCCESS, false},
      {"record size 33: another key", small_header + other.substr(0, 33),
       small_header + other.substr(0, 33) + mine.substr(0, 33), QVDEV_SUCCESS, false},
      {"header alone", header(), fresh, QVDEV_SUCCESS, false},
      {"other device", header() + other, header() + other + mine, QVDEV_SUCCESS, false},
      {"matching record", header() + first, fresh, QVDEV_SUCCESS, true},
      {"cut record of the other device", header() + first + other.substr(0, 1000), header() + mine, QVDEV_SUCCESS,
       true},
      {"cut record of this device", header() + other + first.substr(0, kRecord - 1), header() + other + mine,
       QVDEV_SUCCESS, false},
      {"duplicate keys: the first restores, both are replaced", header() + first + other + second,
       header() + mine + other + mine, QVDEV_SUCCESS, true},
      {"key without NUL", header() + key_no_nul, header() + key_no_nul + mine, QVDEV_SUCCESS, false},
      {"card name without NUL", header() + name_no_nul, header() + mine, QVDEV_SUCCESS, false},
      {"other card name", header() + record(kKey0, "PXU-B30", 2), header() + mine, QVDEV_SUCCESS, false},
      {"list 1 count over its capacity", header() + over, header() + mine, QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"list 2 count over its capacity", header() + over_list2, header() + mine, QVDEV_ERROR_UNSUPPORTED_API_VERSION,
       false},
      {"kind 8 entry size 177", header() + entry_177, header() + mine, QVDEV_ERROR_UNSUPPORTED_API_VERSION, false},
      {"kind 8 list 5 over its capacity", header() + spxu_over, header() + mine, QVDEV_ERROR_UNSUPPORTED_API_VERSION,
       false},
      {"unknown kind", header() + record(kKey0, kModel, 5), header() + mine, QVDEV_SUCCESS, false},
  };
  for (const SeedCase &c : kCases) {
    SCOPED_TRACE(c.what);
    auto reseed = [&] {
      if (c.seeded == "<none>") {
        host.remove(kFile);
      } else {
        seed(c.seeded);
      }
    };
    reseed();
    partitions->clear_restores();
    host.clear_log();
    EXPECT_EQ(qvdevRestoreVpxu(0), c.restore);
    // The model's list and the log are both checked, so a request that was sent but not recorded
    // as a restored configuration would show up as well.
    EXPECT_EQ(partitions->restores().size(), c.restore_sends ? 1u : 0u);
    EXPECT_EQ(host.log_count(qvsim::kRestoreAttribute), c.restore_sends ? 1u : 0u);
    EXPECT_EQ(file(), c.seeded) << "a restore changes nothing";

    EXPECT_EQ(save(0, 2), QVDEV_SUCCESS);
    const Bytes expected = c.after_save.empty() ? c.seeded : c.after_save;
    const Bytes left = file();
    EXPECT_EQ(left.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole records; the size check
    // before it already tells a lost or extra record.
    EXPECT_TRUE(left == expected) << "the bytes a save leaves";
    EXPECT_TRUE(others().empty());
  }
}

// ---- Restoring ------------------------------------------------------------------------------

TEST_F(VpxuConfig, BothKindsRoundTripThroughTheFile) {
  start();
  // The counts sit exactly at the capacities, 128, 8 and 128 for kind 2 and 128 for each list of
  // kind 8. This is the largest input that must pass, next to the seeded cases that are one above
  // it.
  const qvsim::VpxuConfig pi{.word = 0xAB, .byte = 3, .kind2_word = 6, .counts = {128, 8, 128}, .seed = 5};
  const qvsim::VpxuConfig spxu{.word = 0xCD, .byte = 4, .counts = {128, 128, 128, 128, 128}, .seed = 7};
  partitions->vpxu_config(0, 2, pi).vpxu_config(1, 8, spxu);
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  ASSERT_EQ(save(1, 8), QVDEV_SUCCESS);
  host.clear_log();
  ASSERT_EQ(qvdevRestoreVpxu(0), QVDEV_SUCCESS);
  ASSERT_EQ(qvdevRestoreVpxu(1), QVDEV_SUCCESS);
  EXPECT_EQ(host.log().size(), 2u) << "a restore asks no feature";

  const std::vector<qvsim::RestoredConfig> restored = partitions->restores();
  ASSERT_EQ(restored.size(), 2u);
  const qvsim::VpxuConfig *configs[] = {&pi, &spxu};
  const uint32_t kinds[] = {2, 8};
  for (size_t d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const qvsim::RestoredConfig &r = restored[d];
    EXPECT_EQ(r.handle, d);
    EXPECT_EQ(r.version, 6);
    EXPECT_EQ(r.offered, 140u);
    EXPECT_EQ(r.kind, kinds[d]);
    EXPECT_EQ(r.card_name, kModel);
    EXPECT_EQ(r.word, configs[d]->word);
    EXPECT_EQ(r.byte, configs[d]->byte) << "the configuration byte of both kinds";
    // The request mirrors the two words of the record that change roles. For kind 2, word84 is the
    // count of list 1 and word80 the extra word; for kind 8, word84 is the entry size 176 and
    // word80 the count of list 1.
    EXPECT_EQ(r.word84, kinds[d] == 2 ? 128u : 176u);
    EXPECT_EQ(r.word80, kinds[d] == 2 ? 6u : 128u);
    ASSERT_EQ(r.lists.size(), qvsim::vpxu_lists(kinds[d]).size());
    for (size_t i = 0; i < r.lists.size(); ++i) {
      EXPECT_EQ(r.counts[i], configs[d]->counts[i]) << "list " << i;
      EXPECT_TRUE(r.lists[i] == configs[d]->list(kinds[d], i)) << "list " << i;
    }
  }
}

TEST_F(VpxuConfig, RestoreAnswers) {
  start();
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  struct RestoreCase {
    const char *what;
    std::optional<qvsim::Fault> fault;
    int expected;
  };
  // A restore maps errors differently from a save: EBUSY is unknown here, while a failed get
  // reports it as in use. The positive result must also be unknown; had the stale EACCES been
  // consulted, it would come out as no permission.
  const RestoreCase kCases[] = {
      {"served", std::nullopt, QVDEV_SUCCESS},
      {"EACCES", qvsim::Fault::error(EACCES), QVDEV_ERROR_NO_PERMISSION},
      {"EBUSY", qvsim::Fault::error(EBUSY), QVDEV_ERROR_UNKNOWN},
      {"positive result", qvsim::Fault::driver_code(3), QVDEV_ERROR_UNKNOWN},
      {"valid flag 0", qvsim::Fault::valid_cleared(), QVDEV_ERROR_NOT_SUPPORTED},
  };
  for (const RestoreCase &c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.fault) host.fault(qvsim::kControlNode, qvsim::kRestoreAttribute, *c.fault);
    errno = EACCES;  // a stale errno must not decide
    EXPECT_EQ(qvdevRestoreVpxu(0), c.expected);
    host.clear_faults();
  }
}

TEST_F(VpxuConfig, ANonRootCallerGets13BeforeTheFileIsRead) {
  start();
  host.fake_uids(0, 1000);
  host.clear_file_log();
  // For root a missing file is a success, so the permission error here shows that the user is
  // checked before the file is looked for.
  EXPECT_EQ(qvdevRestoreVpxu(0), QVDEV_ERROR_NO_PERMISSION) << "without a file";
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  host.clear_file_log();
  EXPECT_EQ(qvdevRestoreVpxu(0), QVDEV_ERROR_NO_PERMISSION);
  EXPECT_TRUE(host.file_log().empty());
  // The first number is the real user and the second the effective one. The pair is now the
  // reverse of the refused one, so a check of the real user would fail here.
  host.fake_uids(1000, 0);
  EXPECT_EQ(qvdevRestoreVpxu(0), QVDEV_SUCCESS) << "the effective user decides";
}

// ---- Crash safety -------------------------------------------------------------------------

class VpxuCrash : public VpxuConfig {
 protected:
  // The file before and after a save that replaces device 0's record, and the
  // number of file calls that save makes.
  void learn() {
    start();
    partitions->vpxu_config(0, 2, {.word = 1, .counts = {2, 2, 2}});
    // Device 1 goes first, so the save under test replaces the second record and has to carry
    // another device's record over unchanged.
    ASSERT_EQ(save(1, 2), QVDEV_SUCCESS);
    ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
    before = file();
    partitions->vpxu_config(0, 2, {.word = 2, .counts = {3, 3, 3}, .seed = 8});
    host.clear_file_log();
    ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
    // The count holds for a save that starts from before, which is why the tests below seed those
    // bytes again ahead of every step.
    steps = host.file_log().size();
    after = file();
    // If both versions were equal, the old-or-new check could not tell whether a save had taken
    // effect.
    ASSERT_NE(before, after);
    size_t fsyncs = 0;
    for (const qvsim::FileOp &op : host.file_log()) fsyncs += op.call == FileCall::fsync;
    EXPECT_EQ(fsyncs, 2u) << "the temporary and the directory";
  }

  // The whole contents must equal one version or the other. A cut file, or one mixing old and new
  // records, matches neither, and the message then gives its size.
  void expectOldOrNew(const char *step) {
    const Bytes now = file();
    EXPECT_TRUE(now == before || now == after) << step << ": " << now.size() << " bytes";
  }

  Bytes before;
  Bytes after;
  size_t steps = 0;
};

// For each file call of a save, a forked child runs that save and ends at the call, and the parent
// then looks at the file. The parent's next save must succeed over whatever the child left, bring
// the file to the new version and clear the leftovers.
TEST_F(VpxuCrash, AProcessEndingAtAnyFileStepLeavesTheOldOrTheNewFile) {
  learn();
  // An ASSERT that fails inside learn() only returns from learn(), so this stops the test when no
  // steps were counted and the loop would check nothing.
  ASSERT_GT(steps, 5u);
  for (size_t step = 1; step <= steps; ++step) {
    SCOPED_TRACE(step);
    seed(before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Armed after the fork, so the fault exists only in the child and the parent's later save
      // runs undisturbed. If the save never reaches the step, the child exits with 0 and the check
      // for 42 fails.
      host.fault_file(FileCall::any, FileCallFault::exit(42).nth(static_cast<uint32_t>(step)));
      save(0, 2);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "ended at the step";
    expectOldOrNew("after the crash");
    ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
    EXPECT_EQ(file(), after) << "a later save";
    EXPECT_TRUE(others().empty()) << "what the crash left is gone";
  }
}

// Every step fails once with each error while the process lives on. The saver still answers
// success, and unlike after a crash the directory must be free of temporaries at once, not just
// after the next save.
TEST_F(VpxuCrash, AFailingFileStepLeavesTheOldOrTheNewFile) {
  learn();
  for (int error : {EIO, ENOSPC}) {
    for (size_t step = 1; step <= steps; ++step) {
      SCOPED_TRACE(testing::Message() << "errno " << error << " at step " << step);
      seed(before);
      host.fault_file(FileCall::any, FileCallFault::error(error).nth(static_cast<uint32_t>(step)));
      EXPECT_EQ(save(0, 2), QVDEV_SUCCESS);
      host.clear_faults();
      expectOldOrNew("after the failure");
      EXPECT_TRUE(others().empty());
      ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
      EXPECT_EQ(file(), after);
    }
  }
  // Short writes are no failure: the rest is written.
  seed(before);
  // always() keeps the fault on for the follow-up writes too, so continuing once after a short
  // write is not enough to finish the file.
  host.fault_file(FileCall::write, FileCallFault::short_write(100).always());
  ASSERT_EQ(save(0, 2), QVDEV_SUCCESS);
  host.clear_faults();
  EXPECT_EQ(file(), after);
}

// A replace gives the new file the old one's owner and group as far as the process may
// (root here; a refusal is faked) and its mode whatever the umask, 0 and set-id bits
// included.
TEST_F(VpxuConfig, AReplaceKeepsTheOwnerGroupAndModeOfTheFile) {
  start();
  struct KeepCase {
    const char *what;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::optional<FileCallFault> chown_fault;
    uid_t kept_uid;
    gid_t kept_gid;
  };
  const uid_t self = ::geteuid();
  const gid_t own_group = ::getegid();
  // A change of owner may clear the set-id bits, so the mode has to be applied after it. With one
  // EPERM the first fchown fails and a second one for the group alone succeeds, giving the
  // process's user and group 4242; with EPERM on every call both stay the process's own. The mode
  // is kept in either case.
  const KeepCase kCases[] = {
      {"0640 of root and group 4242", 0640, 0, 4242, std::nullopt, 0, 4242},
      {"mode 0", 0, 0, 0, std::nullopt, 0, 0},
      {"0666, wider than the umask", 0666, 0, 0, std::nullopt, 0, 0},
      {"another owner", 0604, 1234, 4242, std::nullopt, 1234, 4242},
      {"set-group-id, which the owner's change clears", 02750, 1234, 4242, std::nullopt, 1234, 4242},
      {"the owner refused: the group alone", 0640, 1234, 4242, FileCallFault::error(EPERM), self, 4242},
      {"both refused: the process's own", 0640, 1234, 4242, FileCallFault::error(EPERM).always(), self, own_group},
  };
  // Under this umask a file created with 0666 would end up as 0644, so the mode must be set
  // explicitly. The umask belongs to the whole process and is put back on the skip path and at the
  // end.
  const mode_t umask_before = ::umask(022);
  const Bytes other = record(kKey1, kModel, 2);
  for (const KeepCase &c : kCases) {
    SCOPED_TRACE(c.what);
    seed(header() + other);
    const std::string path = host.host_path(kFile);
    if (::chown(path.c_str(), c.uid, c.gid) != 0) {
      ::umask(umask_before);
      GTEST_SKIP() << "giving a file another owner needs root";
    }
    // The mode is set after the owner, because chown can clear the set-group-id bit that one of
    // the cases needs.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.chown_fault) host.fault_file(FileCall::fchown, *c.chown_fault);
    EXPECT_EQ(write(0, record(kKey0, kModel, 2)), VpxuWriteStatus::Appended);
    host.clear_faults();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.kept_uid);
    EXPECT_EQ(st.st_gid, c.kept_gid);
    EXPECT_EQ(file().size(), kHeader + 2 * kRecord) << "the new version";
  }
  ::umask(umask_before);
}

// ---- Concurrency ----------------------------------------------------------------------------

TEST_F(VpxuConfig, SavesOfDifferentDevicesInThreadsAndProcessesKeepEveryRecord) {
  // Two savers run at once, first as threads and then as processes. A save reads the whole file
  // and renames a new version over it, so without a lock around both steps one saver could drop
  // the record the other has just added. The file would then be 79984 bytes long instead of
  // 159448.
  start();
  constexpr int kRounds = 20;
  auto saves = [](int dev) {
    for (int i = 0; i < kRounds; ++i) save(dev, 2);
  };
  std::thread a(saves, 0);
  std::thread b(saves, 1);
  a.join();
  b.join();
  Bytes both = file();
  ASSERT_EQ(both.size(), kHeader + 2 * kRecord);

  // The processes start without a file as well, so they also race for its creation.
  host.remove(kFile);
  pid_t children[2];
  for (int dev = 0; dev < 2; ++dev) {
    children[dev] = fork();
    ASSERT_GE(children[dev], 0);
    if (children[dev] == 0) {
      saves(dev);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  both = file();
  ASSERT_EQ(both.size(), kHeader + 2 * kRecord);
  const std::string keys[] = {both.substr(kHeader + 1, 12), both.substr(kHeader + kRecord + 1, 12)};
  // Whichever device saves first gets the first slot, so either order is right as long as each key
  // is there once.
  EXPECT_TRUE((keys[0] == kKey0 && keys[1] == kKey1) || (keys[0] == kKey1 && keys[1] == kKey0));
}

TEST_F(VpxuConfig, ALockHeldPastTheWaitLeavesTheFileAndTheChangesResult) {
  start();
  ASSERT_EQ(save(1, 2), QVDEV_SUCCESS);
  const Bytes saved = file();
  // The lock is taken on the directory, since the file itself is replaced by each save. A flock
  // lock belongs to the open file description, so this separate open conflicts with the library's
  // own even inside one process.
  const int dir = ::open(host.host_path(qvsim::kVpxuConfigDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(::flock(dir, LOCK_EX), 0) << "another process saving";
  qvdevSRIOVMode_t mode{6, 1};
  // The mode change triggers a save that cannot get the lock and gives up after its wait. The
  // change has already reached the driver, so it still reports success, and only the file misses
  // device 0.
  EXPECT_EQ(qvdevSetSRIOVMode(&mode, 0), QVDEV_SUCCESS);
  EXPECT_EQ(partitions->sriov_mode_of(0), 1u);
  EXPECT_EQ(file(), saved);
  ::close(dir);
  EXPECT_EQ(write(0, record(kKey0, kModel, 2)), VpxuWriteStatus::Appended) << "the lock went with its holder";
}

// ---- Trace lines -------------------------------------------------------------------------------

class VpxuTraceChild : public VpxuConfig {};

// Disabled so that a normal run skips it; the VpxuTrace test starts it by name in a child process
// and reads its output. It saves and restores against a version 2 file, restores a record with too
// large a count, then saves and restores against a FIFO.
TEST_F(VpxuTraceChild, DISABLED_SaveAndRestoreRefusedFiles) {
  start();
  seed(header(2));
  save(0, 2);
  qvdevRestoreVpxu(0);
  Bytes over = record(kKey0, kModel, 2);
  // 2140 is the count of list 3 in kind 2, and 129 is one more than the list holds.
  put<uint32_t>(over, 2140, 129);
  seed(header() + over);
  qvdevRestoreVpxu(0);
  host.remove(kFile);
  ASSERT_EQ(::mkfifo(host.host_path(kFile).c_str(), 0600), 0);
  save(0, 2);
  qvdevRestoreVpxu(0);
  std::fflush(stdout);
}

// Runs the disabled test in a child process and counts its trace lines. Each entry pairs a piece
// of text with how often it must appear, so a line that is missing and one that is repeated both
// fail.
TEST(VpxuTrace, AVersion2FileARecordBeyondItsListsAndAFifoAreTraced) {
  const core_test::ChildRun run = core_test::runChildTest("VpxuTraceChild.DISABLED_SaveAndRestoreRefusedFiles", "10");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const core_test::TraceLine kLines[] = {
      {"] qvdev save vpxu version mismatch qvdev version 1, config version 2\n", 1},
      {"] suggest rm /etc/quorvalen/vpxu.bat first.\n", 1},
      {"] qvdev restore vpxu version mismatch qvdev version 1, config version 2\n", 1},
      {"] qvdev restore vpxu record of 0000:3B:00.0 counts more than its lists hold\n", 1},
      // The save's one line; the restore's 7 says it.
      {"] qvdev save vpxu: /etc/quorvalen/vpxu.bat is not a regular file, nothing saved\n", 1},
      {"not a regular file", 1},
  };
  core_test::expectLines(run.output, kLines);
}

}  // namespace
}  // namespace partition_test
