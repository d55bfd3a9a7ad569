// The saved partition configuration: the two savers, the file writer
// qvdevVpxuUpdateConfig and the restore that replays a device's record.
#include "t20_interface/partition_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/ctl_wire.h"
#include "common/heap_array.h"
#include "common/state.h"
#include "common/trace.h"
#include "common/transport.h"
#include "common/unique_fd.h"
#include "qvdev.h"
#include "t20_interface/partition_errno.h"
#include "t20_interface/request.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// ---- Layout ------------------------------------------------------------------------

constexpr size_t kPayloadSize = kVpxuConfigPayloadSize;

// Fields that go from the payload into the record on a save and back on a restore.
constexpr size_t kPayloadCardName = 0;
constexpr size_t kPayloadWord = 32;
constexpr size_t kPayloadByte = 67;
constexpr size_t kPayloadKind = 76;
constexpr size_t kRecordByte = 0;
constexpr size_t kRecordWord = 72;

// A u32 of the payload kept in the record: what the save offers there (0: nothing)
// and what a restore accepts back (at most `most`, or exactly `exact`).
struct CountWord {
  uint16_t payload;
  uint16_t record;
  uint32_t offered;
  uint32_t most;
  bool exact;
};

// A list the driver writes straight into the record: the payload word holding its
// address and where its area begins.
struct ListArea {
  uint16_t payload;
  uint32_t record;
};

struct KindLayout {
  int32_t kind;
  const char *name;  // of the replay's trace lines
  CountWord words[5];
  size_t word_count;
  ListArea lists[5];
  size_t list_count;
};

constexpr uint32_t kAny = UINT32_MAX;

// PI instances: list 1 (u32 entries) counted at 596, list 2 (capacity 8) at 1112,
// list 3 at 2140; the word at 592 is the driver's own.
constexpr KindLayout kPiLayout{
    kVpxuKindPi,
    "restoreVpxuPiConfig",
    {{80, 592, 0, kAny, false}, {84, 596, 128, 128, false}, {96, 1112, 8, 8, false}, {108, 2140, 128, 128, false}},
    4,
    {{88, 600}, {100, 1116}, {112, 2144}},
    3};

// sPXU instances: list 1 of 176-byte entries counted at 592 with the entry size at
// 596; lists 2 and 3 counted together at 23128; lists 4 and 5 at 24156 and 40544.
constexpr KindLayout kSpxuLayout{kVpxuKindSpxu,
                                 "restoreVpxuSPxuConfig",
                                 {{80, 592, 128, 128, false},
                                  {84, 596, 176, 176, true},
                                  {96, 23128, 128, 128, false},
                                  {116, 24156, 128, 128, false},
                                  {128, 40544, 128, 128, false}},
                                 5,
                                 {{88, 600}, {100, 23132}, {108, 23132 + 512}, {120, 24160}, {132, 40552}},
                                 5};

const KindLayout *layoutOf(int32_t kind) {
  if (kind == kVpxuKindPi) return &kPiLayout;
  if (kind == kVpxuKindSpxu) return &kSpxuLayout;
  return nullptr;
}

template <typename T>
T load(const uint8_t *bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

template <typename T>
void store(uint8_t *bytes, size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof(T));
}

void storeAddress(uint8_t *bytes, size_t offset, const void *address) {
  store<uint64_t>(bytes, offset, reinterpret_cast<uintptr_t>(address));
}

// The frame and the list addresses into `record`; the payload is otherwise the
// caller's to fill.
void frameBlock(VpxuConfigBlock &block, const KindLayout &layout, uint8_t *record) {
  block.attribute = QUOR_ATTR_VPXU_CONFIG;
  storeAddress(block.payload_address, 0, block.payload);
  for (size_t i = 0; i < layout.list_count; ++i) {
    storeAddress(block.payload, layout.lists[i].payload, record + layout.lists[i].record);
  }
}

// The key of a device: its PCI address in upper case. False when it does not fit the
// key field (a domain or bus past what the form prints in 31 characters).
bool formatKey(const cardFixedInfo &backend, char (&key)[kVpxuTextField]) {
  const int length =
      std::snprintf(key, sizeof(key), "%04X:%02X:%02X.%X", backend.domain, backend.bus, backend.device, backend.func);
  return length > 0 && static_cast<size_t>(length) < sizeof(key);
}

// A text field equal to `text` within its 32 bytes; a field without a NUL is equal
// to nothing.
bool fieldEquals(const uint8_t *field, const char *text) {
  const void *end = std::memchr(field, '\0', kVpxuTextField);
  if (end == nullptr) return false;
  return std::strncmp(reinterpret_cast<const char *>(field), text, kVpxuTextField) == 0;
}

using Bytes = HeapArray<uint8_t>;

Bytes zeroedBytes(size_t size) { return zeroedArray<uint8_t>(size); }
// For a buffer zeroed before each read into it.
Bytes readBuffer(size_t size) { return uninitialisedBytes(size); }

// ---- The file ----------------------------------------------------------------------

// Every read-modify-write of the file and every restore's read, whichever object runs
// it: objects are rebuilt at each rediscovery, so their own mutexes cannot.
std::mutex g_file_mutex;

constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// Another process saving at the same time: wait for its lock, a while.
bool lockAcrossProcesses(int dir_fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::flock(dir_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

// All of `size` bytes, or false.
bool writeAll(int fd, const uint8_t *bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Up to `size` bytes: the count read (short only at the end of the file), or -1.
ssize_t readUpTo(int fd, uint8_t *bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

struct Header {
  int32_t version = 0;
  int32_t record_size = 0;
  bool complete = false;
};

Header readHeader(int fd, uint8_t *header) {
  Header result;
  const ssize_t got = readUpTo(fd, header, kVpxuHeaderSize);
  result.complete = got == static_cast<ssize_t>(kVpxuHeaderSize);
  if (got >= 4) result.version = load<int32_t>(header, 0);
  if (got >= 8) result.record_size = load<int32_t>(header, 4);
  return result;
}

bool usableRecordSize(int32_t size) { return size >= 1 && static_cast<size_t>(size) <= kVpxuRecordSize; }

// The saved file opened for reading. The open waits for nothing (a FIFO without a
// writer or a device at the name would hold every lock of the save for good); only a
// regular file is read, and then as any file is.
struct SavedFile {
  UniqueFd fd;
  int error = 0;         // errno when it did not open (or could not be checked)
  bool regular = false;  // opened, a regular file, and back to blocking reads
  struct stat status {};
};

SavedFile openSaved(int dir_fd, const char *name) {
  SavedFile file;
  file.fd.reset(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd.get() < 0 || ::fstat(file.fd.get(), &file.status) != 0) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  if (!S_ISREG(file.status.st_mode)) return file;
  const int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    file.error = errno;
    file.fd.reset();
    return file;
  }
  file.regular = true;
  return file;
}

// A temporary's name: the prefix and six letters or digits, drawn anew for each save.
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kNameLetterCount = sizeof(kNameLetters) - 1;
constexpr int kTempNameTries = 100;
using TempName = std::array<char, std::char_traits<char>::length(kVpxuConfigTempPrefix) + kVpxuConfigTempSuffix + 1>;

void freshTempName(TempName &name) {
  static std::atomic<uint64_t> counter{0};
  uint8_t random[kVpxuConfigTempSuffix];
  if (::getrandom(random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random))) {
    // No entropy yet: the clock, the process and a count; the exclusive create decides.
    uint64_t mixed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    for (uint8_t &byte : random) {
      mixed = (mixed ^ (mixed >> 31)) * 0xBF58476D1CE4E5B9u;
      byte = static_cast<uint8_t>(mixed >> 56);
    }
  }
  const size_t prefix = std::char_traits<char>::length(kVpxuConfigTempPrefix);
  std::memcpy(name.data(), kVpxuConfigTempPrefix, prefix);
  for (size_t i = 0; i < kVpxuConfigTempSuffix; ++i) name[prefix + i] = kNameLetters[random[i] % kNameLetterCount];
  name[prefix + kVpxuConfigTempSuffix] = '\0';
}

// A temporary of a save that did not finish: a name this writer makes, or the one of
// earlier versions.
bool isLeftover(const char *name) {
  if (std::strcmp(name, kVpxuConfigOldTempName) == 0) return true;
  const size_t prefix = std::char_traits<char>::length(kVpxuConfigTempPrefix);
  if (std::strncmp(name, kVpxuConfigTempPrefix, prefix) != 0) return false;
  const char *suffix = name + prefix;
  return std::strlen(suffix) == kVpxuConfigTempSuffix && std::strspn(suffix, kNameLetters) == kVpxuConfigTempSuffix;
}

// Removes the temporaries that saves ended midway left (a process that died), with the
// directory locked against other saves. Each goes by its name in the directory, so a
// link is removed and never followed; what does not go (a directory) is left, and no
// later save takes its name.
void clearLeftovers(int dir_fd) {
  UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return;
  DIR *entries = ::fdopendir(listing.get());
  if (entries == nullptr) return;
  listing.release();  // closed by closedir
  while (const dirent *entry = ::readdir(entries)) {
    if (isLeftover(entry->d_name)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(entries);
}

// The temporary file the new version is streamed into; unlinked unless committed.
class TempFile {
 public:
  explicit TempFile(int dir_fd) : dir_fd_(dir_fd) {}
  ~TempFile() {
    if (created_) {
      fd_.reset();
      ::unlinkat(dir_fd_, name_.data(), 0);
    }
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  // Created exclusively under a fresh name: whatever stands at a name (a file, a link,
  // a directory) only makes the next name be tried.
  bool create(mode_t mode) {
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
      freshTempName(name_);
      fd_.reset(::openat(dir_fd_, name_.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fd_.get() >= 0) {
        created_ = true;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // The owner and group of the file it replaces, as far as the process may give them
  // (a process that is not root keeps its own user, and a group it is not in is not
  // given), then its mode, 0 included and whatever the umask: after the owner, whose
  // change clears the set-id bits.
  bool keepOwnerAndMode(const struct stat &old) {
    if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
      if (errno != EPERM) return false;
      if (::fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return false;
    }
    return ::fchmod(fd_.get(), old.st_mode & 07777) == 0;
  }

  bool write(const uint8_t *bytes, size_t size) { return writeAll(fd_.get(), bytes, size); }

  // Synced, closed, renamed over the file and the directory synced: the new version
  // stands, or the old one does.
  bool commit() {
    if (::fsync(fd_.get()) != 0) return false;
    if (::close(fd_.release()) != 0) return false;
    if (::renameat(dir_fd_, name_.data(), dir_fd_, kVpxuConfigName) != 0) return false;
    created_ = false;
    ::fsync(dir_fd_);  // the rename is done; a failed sync of it leaves no other file to fix
    return true;
  }

 private:
  int dir_fd_;
  UniqueFd fd_;
  TempName name_{};
  bool created_ = false;
};

// The directory, opened under the process lock.
struct LockedDirectory {
  std::unique_lock<std::mutex> process_lock{g_file_mutex};
  UniqueFd fd{::open(kVpxuConfigDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

void traceMismatch(const char *function, const char *what, int32_t version) {
  QVLOG(10, function) << "qvdev " << what << " vpxu version mismatch qvdev version " << kVpxuConfigVersion
                      << ", config version " << version;
}

// A file made anew: the mode a plain creation gives it, under the umask.
constexpr mode_t kNewFileMode = 0666;
// A replacement until it has the old file's owner and mode.
constexpr mode_t kReplacementMode = 0600;

VpxuWriteStatus writeLocked(int dir_fd, const uint8_t *record) {
  const SavedFile old = openSaved(dir_fd, kVpxuConfigName);
  TempFile temp(dir_fd);
  if (old.fd.get() < 0) {
    // Only a missing file is made anew: one that cannot be read is left alone.
    if (old.error != ENOENT) return VpxuWriteStatus::Unreadable;
    uint8_t header[kVpxuHeaderSize] = {};
    store<int32_t>(header, 0, kVpxuConfigVersion);
    store<int32_t>(header, 4, static_cast<int32_t>(kVpxuRecordSize));
    if (!temp.create(kNewFileMode) || !temp.write(header, sizeof(header)) || !temp.write(record, kVpxuRecordSize) ||
        !temp.commit()) {
      return VpxuWriteStatus::Failed;
    }
    return VpxuWriteStatus::Created;
  }
  if (!old.regular) {
    QVLOG(10, "qvdevVpxuUpdateConfig") << "qvdev save vpxu: " << kVpxuConfigPath
                                       << " is not a regular file, nothing saved";
    return VpxuWriteStatus::NotRegular;
  }

  uint8_t header[kVpxuHeaderSize] = {};
  const Header read = readHeader(old.fd.get(), header);
  if (!read.complete || read.version != kVpxuConfigVersion) {
    traceMismatch("qvdevVpxuUpdateConfig", "save", read.version);
    QVLOG(10, "qvdevVpxuUpdateConfig") << "suggest rm /etc/quorvalen/vpxu.bat first.";
    return VpxuWriteStatus::Mismatch;
  }
  if (!usableRecordSize(read.record_size)) return VpxuWriteStatus::Mismatch;
  const size_t record_size = static_cast<size_t>(read.record_size);

  Bytes buffer = readBuffer(record_size);
  if (!buffer) return VpxuWriteStatus::NoMemory;
  if (!temp.create(kReplacementMode) || !temp.keepOwnerAndMode(old.status) || !temp.write(header, sizeof(header))) {
    return VpxuWriteStatus::Failed;
  }

  // The records in their order, the device's own in its place; a trailing partial
  // record is not carried over.
  bool replaced = false;
  for (;;) {
    std::memset(buffer.get(), 0, record_size);
    const ssize_t got = readUpTo(old.fd.get(), buffer.get(), record_size);
    if (got < 0) return VpxuWriteStatus::Failed;
    if (static_cast<size_t>(got) < record_size) break;
    // A record too short to hold a key matches none.
    const bool same_key =
        record_size >= kVpxuRecordKey + kVpxuTextField &&
        fieldEquals(buffer.get() + kVpxuRecordKey, reinterpret_cast<const char *>(record + kVpxuRecordKey));
    if (same_key) {
      if (!temp.write(record, record_size)) return VpxuWriteStatus::Failed;
      replaced = true;
    } else if (!temp.write(buffer.get(), record_size)) {
      return VpxuWriteStatus::Failed;
    }
  }
  if (!replaced && !temp.write(record, record_size)) return VpxuWriteStatus::Failed;
  if (!temp.commit()) return VpxuWriteStatus::Failed;
  return replaced ? VpxuWriteStatus::Replaced : VpxuWriteStatus::Appended;
}

// ---- Saving ------------------------------------------------------------------------

constexpr RequestForm kGetForm{.on_failure = OnFailure::AnyNonZeroMapped, .offered = kPayloadSize};
constexpr RequestForm kRestoreForm{
    .on_failure = OnFailure::AnyNonZeroErrnoTable, .errno_table = &vpxuRestoreErrnoCodes, .offered = kPayloadSize};

int saveConfig(T20CardInfo &self, const KindLayout &layout, int dev) {
  const cardFixedInfo *backend = backendFor(dev);
  if (backend == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  char key[kVpxuTextField] = {};
  // A device whose address has no key is not saved: its record could not be found.
  if (!formatKey(*backend, key)) return QVDEV_SUCCESS;
  Bytes record = zeroedBytes(kVpxuRecordSize);
  if (!record) return QVDEV_ERROR_MALLOC;

  Request<QUOR_GET_ATTRIBUTE, VpxuConfigBlock> req("saveVpxuConfig", kHeadVersion, dev, kGetForm);
  const int code = req.send([&](VpxuConfigBlock &block) {
    frameBlock(block, layout, record.get());
    for (size_t i = 0; i < layout.word_count; ++i) {
      if (layout.words[i].offered != 0)
        store<uint32_t>(block.payload, layout.words[i].payload, layout.words[i].offered);
    }
  });
  if (code != QVDEV_SUCCESS) return code;

  const uint8_t *payload = req.record.payload;
  uint8_t *out = record.get();
  out[kRecordByte] = payload[kPayloadByte];
  std::memcpy(out + kVpxuRecordKey, key, sizeof(key));
  std::memcpy(out + kVpxuRecordCardName, payload + kPayloadCardName, kVpxuTextField);
  out[kVpxuRecordCardName + kVpxuTextField] = 0;
  store<int32_t>(out, kVpxuRecordKind, load<int32_t>(payload, kPayloadKind));
  store<uint32_t>(out, kRecordWord, load<uint32_t>(payload, kPayloadWord));
  for (size_t i = 0; i < layout.word_count; ++i) {
    store<uint32_t>(out, layout.words[i].record, load<uint32_t>(payload, layout.words[i].payload));
  }
  // The writer's status is for tests; a save that was not written still succeeded
  // for the caller, whose change stands.
  (void)qvdevVpxuUpdateConfig(self, out);
  return QVDEV_SUCCESS;
}

// ---- Restoring ---------------------------------------------------------------------

// The counts of a record within its lists' capacities: the driver is handed the
// addresses of the record's areas and would write or read past them otherwise.
bool countsFit(const KindLayout &layout, const uint8_t *record) {
  for (size_t i = 0; i < layout.word_count; ++i) {
    const CountWord &word = layout.words[i];
    const uint32_t value = load<uint32_t>(record, word.record);
    if (word.exact ? value != word.most : value > word.most) return false;
  }
  return true;
}

int replay(const KindLayout &layout, uint8_t *record, int dev) {
  Request<QUOR_RESTORE_ATTRIBUTE, VpxuConfigBlock> req(layout.name, kHeadVersion, dev, kRestoreForm);
  const int code = req.send([&](VpxuConfigBlock &block) {
    frameBlock(block, layout, record);
    uint8_t *payload = block.payload;
    std::memcpy(payload + kPayloadCardName, record + kVpxuRecordCardName, kVpxuTextField);
    store<uint32_t>(payload, kPayloadWord, load<uint32_t>(record, kRecordWord));
    payload[kPayloadByte] = record[kRecordByte];
    store<int32_t>(payload, kPayloadKind, load<int32_t>(record, kVpxuRecordKind));
    for (size_t i = 0; i < layout.word_count; ++i) {
      store<uint32_t>(payload, layout.words[i].payload, load<uint32_t>(record, layout.words[i].record));
    }
  });
  return code;
}

}  // namespace

VpxuWriteStatus qvdevVpxuUpdateConfig(T20CardInfo &object, const uint8_t *record) {
  if (record[kVpxuRecordKey] == 0) return VpxuWriteStatus::NoKey;
  std::lock_guard object_lock(object.card_mutex);
  LockedDirectory dir;
  if (dir.fd.get() < 0) return VpxuWriteStatus::NoDirectory;
  if (!lockAcrossProcesses(dir.fd.get())) {
    QVLOG(10, "qvdevVpxuUpdateConfig") << "qvdev save vpxu: " << kVpxuConfigDir
                                       << " stayed locked by another process, nothing saved";
    return VpxuWriteStatus::Locked;
  }
  clearLeftovers(dir.fd.get());
  return writeLocked(dir.fd.get(), record);  // the lock goes with the descriptor
}

void lockVpxuConfigForFork() { g_file_mutex.lock(); }

void unlockVpxuConfigAfterFork() { g_file_mutex.unlock(); }

int T20CardInfo::saveVpxuPiConfig(int dev) { return saveConfig(*this, kPiLayout, dev); }

int T20CardInfo::saveVpxuSPxuConfig(int dev) { return saveConfig(*this, kSpxuLayout, dev); }

int T20CardInfo::qvdevRestoreVpxuCfg(int dev) {
  if (::geteuid() != 0) return QVDEV_ERROR_NO_PERMISSION;
  Bytes record = readBuffer(kVpxuRecordSize);
  if (!record) return QVDEV_ERROR_MALLOC;
  const cardFixedInfo *backend = backendFor(dev);
  if (backend == nullptr) return QVDEV_ERROR_INVALID_DEVICE_ID;
  char key[kVpxuTextField] = {};
  if (!formatKey(*backend, key)) return QVDEV_SUCCESS;
  const char *model_name = backend->model_name;

  {
    std::lock_guard object_lock(card_mutex);
    std::lock_guard process_lock(g_file_mutex);
    const SavedFile file = openSaved(AT_FDCWD, kVpxuConfigPath);
    if (file.fd.get() < 0) {
      // No file is no configuration; one that is there but unreadable is a failure.
      if (file.error == ENOENT) return QVDEV_SUCCESS;
      return file.error == EACCES ? QVDEV_ERROR_NO_PERMISSION : QVDEV_ERROR_UNKNOWN;
    }
    if (!file.regular) return QVDEV_ERROR_UNKNOWN;
    uint8_t header[kVpxuHeaderSize] = {};
    const Header read = readHeader(file.fd.get(), header);
    if (!read.complete || read.version != kVpxuConfigVersion) {
      traceMismatch(__func__, "restore", read.version);
      return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
    }
    if (!usableRecordSize(read.record_size)) return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
    const size_t record_size = static_cast<size_t>(read.record_size);
    bool found = false;
    while (!found) {
      std::memset(record.get(), 0, kVpxuRecordSize);
      if (readUpTo(file.fd.get(), record.get(), record_size) != static_cast<ssize_t>(record_size)) break;
      found = record_size >= kVpxuRecordCardName + kVpxuTextField && fieldEquals(record.get() + kVpxuRecordKey, key) &&
              fieldEquals(record.get() + kVpxuRecordCardName, model_name);
    }
    if (!found) return QVDEV_SUCCESS;
  }

  const KindLayout *layout = layoutOf(load<int32_t>(record.get(), kVpxuRecordKind));
  if (layout == nullptr) return QVDEV_SUCCESS;
  if (!countsFit(*layout, record.get())) {
    QVLOG(10, __func__) << "qvdev restore vpxu record of " << key << " counts more than its lists hold";
    return QVDEV_ERROR_UNSUPPORTED_API_VERSION;
  }
  return replay(*layout, record.get(), dev);
}

}  // namespace qvdev
