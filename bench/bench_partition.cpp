// What the library adds to the partition operations, on a host of eight PXU-D30s
// with eight PI instances each and a saved configuration holding a record of every
// card: the save that follows an SR-IOV set (at the file's 1st and 8th record), the
// restore of a saved record (1st and 8th), and the report of every instance of a
// card; the lookup of an instance by position (a refresh of the device map and a
// walk) beside a query on an instance handle that the map lacks (a rediscovery, then
// 6), and the container parameters beside the same text put together with snprintf.
// Each is timed beside the same work done bare in the same run: the same
// requests on the library's descriptor and, for the file, the same calls (the
// directory listed for leftovers, the file opened without waiting and checked, a copy
// of it streamed into a temporary of a fresh name that takes the file's owner and
// mode, with the record replaced, two fsyncs, the rename; the same open and check and
// a read up to the record). It reports both, their ratio, the library's
// allocations per call and the fsyncs per call. One card is also shared out into
// eight sPXU instances: the report of all of them and the profile ids, each beside
// its requests sent bare.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "card_model.h"
#include "model_attributes.h"
#include "model_partition.h"
#include "model_spxu.h"
#include "qvdev.h"
#include "qvsim.h"

namespace {

constexpr int kCards = 8;
constexpr uint32_t kInstances = 8;
constexpr uint16_t kVersion = 6;
constexpr size_t kHeaderSize = 520;
constexpr size_t kRecordSize = 79464;
constexpr size_t kBlockSize = 172;
constexpr size_t kEntrySize = 176;
constexpr int kFsyncRounds = 16;

using bench_support::get;
using bench_support::put;

std::string keyOf(int dev) {
  char key[32];
  std::snprintf(key, sizeof(key), "0000:%02X:00.0", 0x10 + dev);
  return key;
}

// The library's work on one card, done bare.
class Bare {
 public:
  Bare() : fd_(bench_support::libraryControlDescriptor()), record_(kRecordSize), copy_(kRecordSize) {}
  bool opened() const { return fd_ >= 0; }

  bool feature(int dev, int index) const {
    return bench_support::bareFeatureCheck(fd_, static_cast<uint16_t>(dev), index, kVersion);
  }

  bool attribute(uint32_t number, int dev, uint32_t attribute, void *payload, bool valid = true) const {
    alignas(8) uint8_t frame[32] = {};
    bench_support::head(frame, kVersion, 32, static_cast<uint16_t>(dev));
    put<uint32_t>(frame, qvsim::kAttrId, attribute);
    put<uint64_t>(frame, qvsim::kAttrPayload, reinterpret_cast<uintptr_t>(payload));
    return ioctl(fd_, number, frame) == 0 && (!valid || get<uint32_t>(frame, qvsim::kAttrValid) == 1);
  }

  // The set of SR-IOV mode 1 and the save of the card's record that follows it.
  bool setAndSave(int dev) {
    uint8_t mode[16] = {};
    put<uint32_t>(mode, 8, 1);
    put<uint32_t>(mode, 12, 1);
    if (!feature(dev, 41) || !attribute(qvsim::kSetAttribute, dev, qvsim::kAttrSriovMode, mode)) return false;
    std::memset(record_.data(), 0, kRecordSize);
    alignas(8) uint8_t block[kBlockSize + 4] = {};
    uint8_t *payload = block + 32;
    bench_support::head(block, kVersion, 140, static_cast<uint16_t>(dev));
    put<uint32_t>(block, qvsim::kAttrId, qvsim::kAttrVpxuConfig);
    put<uint64_t>(block, qvsim::kAttrPayload, reinterpret_cast<uintptr_t>(payload));
    put<uint32_t>(payload, 84, 128);
    put<uint32_t>(payload, 96, 8);
    put<uint32_t>(payload, 108, 128);
    put<uint64_t>(payload, 88, reinterpret_cast<uintptr_t>(record_.data() + 600));
    put<uint64_t>(payload, 100, reinterpret_cast<uintptr_t>(record_.data() + 1116));
    put<uint64_t>(payload, 112, reinterpret_cast<uintptr_t>(record_.data() + 2144));
    if (ioctl(fd_, qvsim::kGetAttribute, block) != 0 || get<uint32_t>(block, qvsim::kAttrValid) != 1) return false;
    const std::string key = keyOf(dev);
    record_[0] = payload[67];
    std::memcpy(record_.data() + 1, key.c_str(), key.size() + 1);
    std::memcpy(record_.data() + 33, payload, 32);
    std::memcpy(record_.data() + 68, payload + 76, 4);
    std::memcpy(record_.data() + 72, payload + 32, 4);
    std::memcpy(record_.data() + 592, payload + 80, 8);
    std::memcpy(record_.data() + 1112, payload + 96, 4);
    std::memcpy(record_.data() + 2140, payload + 108, 4);
    return replaceInFile(key);
  }

  // A regular file opened without waiting, then read as any file is; -1 otherwise.
  static int openRegular(int dir, const char *name, struct stat *status) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The file streamed into a temporary with the card's record in its place.
  bool replaceInFile(const std::string &key) {
    const int dir = ::open(qvsim::kVpxuConfigDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = ::flock(dir, LOCK_EX | LOCK_NB) == 0;
    if (DIR *listing = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
      while (const dirent *entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, "vpxu.bat.tmp", 12) == 0) ::unlinkat(dir, entry->d_name, 0);
      }
      ::closedir(listing);
    }
    struct stat status {};
    const int old = openRegular(dir, "vpxu.bat", &status);
    uint8_t random[3] = {};
    ok = ok && ::getrandom(random, sizeof(random), GRND_NONBLOCK) == ssize_t(sizeof(random));
    char temp_name[32];
    std::snprintf(temp_name, sizeof(temp_name), "vpxu.bat.tmp.%02x%02x%02x", random[0], random[1], random[2]);
    const int temp = ::openat(dir, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    uint8_t header[kHeaderSize];
    ok = ok && old >= 0 && temp >= 0 && ::fchown(temp, status.st_uid, status.st_gid) == 0 &&
         ::fchmod(temp, status.st_mode & 07777) == 0 && ::read(old, header, kHeaderSize) == ssize_t(kHeaderSize) &&
         ::write(temp, header, kHeaderSize) == ssize_t(kHeaderSize);
    while (ok) {
      const ssize_t got = ::read(old, copy_.data(), kRecordSize);
      if (got != ssize_t(kRecordSize)) break;
      const bool mine = std::strncmp(reinterpret_cast<const char *>(copy_.data() + 1), key.c_str(), 32) == 0;
      ok = ::write(temp, mine ? record_.data() : copy_.data(), kRecordSize) == ssize_t(kRecordSize);
    }
    ok = ok && ::fsync(temp) == 0;
    ok = ::close(temp) == 0 && ok;
    ok = ok && ::renameat(dir, temp_name, dir, "vpxu.bat") == 0 && ::fsync(dir) == 0;
    if (old >= 0) ::close(old);
    ::close(dir);
    return ok;
  }

  // The read up to the card's record and its replay.
  bool restore(int dev) {
    const std::string key = keyOf(dev);
    struct stat status {};
    const int file = openRegular(AT_FDCWD, qvsim::kVpxuConfigFile, &status);
    uint8_t header[kHeaderSize];
    bool found = file >= 0 && ::read(file, header, kHeaderSize) == ssize_t(kHeaderSize);
    while (found) {
      std::memset(record_.data(), 0, kRecordSize);
      if (::read(file, record_.data(), kRecordSize) != ssize_t(kRecordSize)) {
        found = false;
        break;
      }
      if (std::strncmp(reinterpret_cast<const char *>(record_.data() + 1), key.c_str(), 32) == 0 &&
          std::strncmp(reinterpret_cast<const char *>(record_.data() + 33), "PXU-D30", 32) == 0) {
        break;
      }
    }
    if (file >= 0) ::close(file);
    if (!found) return false;
    alignas(8) uint8_t block[kBlockSize + 4] = {};
    uint8_t *payload = block + 32;
    bench_support::head(block, kVersion, 140, static_cast<uint16_t>(dev));
    put<uint32_t>(block, qvsim::kAttrId, qvsim::kAttrVpxuConfig);
    put<uint64_t>(block, qvsim::kAttrPayload, reinterpret_cast<uintptr_t>(payload));
    std::memcpy(payload, record_.data() + 33, 32);
    std::memcpy(payload + 32, record_.data() + 72, 4);
    payload[67] = record_[0];
    std::memcpy(payload + 76, record_.data() + 68, 4);
    std::memcpy(payload + 80, record_.data() + 592, 8);
    std::memcpy(payload + 96, record_.data() + 1112, 4);
    std::memcpy(payload + 108, record_.data() + 2140, 4);
    put<uint64_t>(payload, 88, reinterpret_cast<uintptr_t>(record_.data() + 600));
    put<uint64_t>(payload, 100, reinterpret_cast<uintptr_t>(record_.data() + 1116));
    put<uint64_t>(payload, 112, reinterpret_cast<uintptr_t>(record_.data() + 2144));
    return ioctl(fd_, qvsim::kRestoreAttribute, block) == 0 && get<uint32_t>(block, qvsim::kAttrValid) == 1;
  }

  // The requests of the report of every instance: the feature, the SR-IOV read, the
  // list, the eight profiles with their features and the eight names.
  bool allInstances(int dev) {
    uint8_t mode[16] = {};
    if (!feature(dev, 40) || !attribute(qvsim::kGetAttribute, dev, qvsim::kAttrSriovMode, mode) ||
        get<uint32_t>(mode, 12) != 1) {
      return false;
    }
    alignas(8) uint8_t entries[kInstances * kEntrySize] = {};
    alignas(8) uint8_t list[32] = {};
    put<uint32_t>(list, 0, 1);
    put<uint32_t>(list, 16, kInstances);
    put<uint64_t>(list, 24, reinterpret_cast<uintptr_t>(entries));
    if (!attribute(qvsim::kGetAttribute, dev, qvsim::kAttrPi, list) || get<uint32_t>(list, 16) != kInstances) {
      return false;
    }
    for (uint32_t index = 0; index < 8; ++index) {
      alignas(8) uint8_t profile[72] = {};
      char name[64] = {};
      bench_support::head(profile, kVersion, 72, static_cast<uint16_t>(dev));
      put<uint32_t>(profile, 16, index);
      put<uint32_t>(profile, 56, 64);
      put<uint64_t>(profile, 64, reinterpret_cast<uintptr_t>(name));
      if (!feature(dev, 42) || ioctl(fd_, qvsim::kGetPiProfileInfo, profile) != 0) return false;
    }
    for (uint32_t i = 0; i < kInstances; ++i) {
      char name[128] = {};
      alignas(8) uint8_t payload[32] = {};
      put<uint32_t>(payload, 8, qvsim::kAttrPi);
      put<uint32_t>(payload, 16, get<uint32_t>(entries + i * kEntrySize, 4));
      put<uint32_t>(payload, 20, 128);
      put<uint64_t>(payload, 24, reinterpret_cast<uintptr_t>(name));
      if (!attribute(qvsim::kGetAttribute, dev, qvsim::kAttrInstanceName, payload, false) || name[0] == '\0') {
        return false;
      }
    }
    return true;
  }

 private:
  int fd_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> copy_;
};

void tidy(qvsim::Host &host) {
  host.clear_log();
  host.clear_file_log();
  host.layer<qvsim::PartitionModel>().clear_restores();
}

// The fsyncs of `rounds` calls, per call.
template <class Call>
double fsyncsPerCall(qvsim::Host &host, Call call) {
  tidy(host);
  for (int i = 0; i < kFsyncRounds; ++i) {
    if (!call()) return -1;
  }
  size_t fsyncs = 0;
  for (const qvsim::FileOp &op : host.file_log()) fsyncs += op.call == qvsim::FileCall::fsync;
  return double(fsyncs) / kFsyncRounds;
}

// The saved configuration with a record of every card, card 0's first.
bool seedFile() {
  for (int dev = 0; dev < kCards; ++dev) {
    qvdevSRIOVMode_t mode{kVersion, 1};
    if (qvdevSetSRIOVMode(&mode, dev) != QVDEV_SUCCESS) return false;
  }
  const std::optional<std::string> file = qvsim::Host::active()->read_file(qvsim::kVpxuConfigFile);
  return file && file->size() == kHeaderSize + kCards * kRecordSize;
}

template <class Call, class BareCall>
void compare(benchmark::State &state, Call call, BareCall bare_call) {
  static const bool seeded = seedFile();
  if (!seeded) {
    state.SkipWithError("the saved configuration could not be written");
    return;
  }
  Bare bare;
  qvsim::Host &host = *qvsim::Host::active();
  bench_support::interleaveWithSender(state, bare, call, bare_call, [&host] { tidy(host); });
  if (state.error_occurred()) return;
  const double fsyncs = fsyncsPerCall(host, call);
  if (fsyncs < 0) {
    state.SkipWithError("the library's call failed");
    return;
  }
  state.counters["fsyncs_per_call"] = fsyncs;
}

// Record 1 of the file is card 0's, record 8 card 7's.
int cardOfRecord(const benchmark::State &state) { return static_cast<int>(state.range(0)) - 1; }

void BM_SaveAfterSriovSet(benchmark::State &state) {
  const int dev = cardOfRecord(state);
  compare(
      state,
      [dev] {
        qvdevSRIOVMode_t mode{kVersion, 1};
        return qvdevSetSRIOVMode(&mode, dev) == QVDEV_SUCCESS;
      },
      [dev](Bare &bare) { return bare.setAndSave(dev); });
}
BENCHMARK(BM_SaveAfterSriovSet)->Arg(1)->Arg(8)->UseManualTime();

void BM_Restore(benchmark::State &state) {
  const int dev = cardOfRecord(state);
  compare(
      state, [dev] { return qvdevRestoreVpxu(dev) == QVDEV_SUCCESS; }, [dev](Bare &bare) { return bare.restore(dev); });
}
BENCHMARK(BM_Restore)->Arg(1)->Arg(8)->UseManualTime();

void BM_AllInstances(benchmark::State &state) {
  compare(
      state,
      [] {
        qvdevPxuInstanceInfo_t infos[kInstances] = {};
        infos[0].version = kVersion;
        int count = kInstances;
        const bool ok = qvdevGetAllPxuInstanceInfo(&count, infos, 3) == QVDEV_SUCCESS && count == int(kInstances) &&
                        infos[7].instanceName[0] != '\0';
        benchmark::DoNotOptimize(infos);
        return ok;
      },
      [](Bare &bare) { return bare.allInstances(3); });
}
BENCHMARK(BM_AllInstances)->UseManualTime();

// ---- sPXU ------------------------------------------------------------------------

constexpr int kSpxuCard = 5;  // one of the cards also shared out into eight sPXU instances
constexpr uint32_t kSpxuInstances = 8;
constexpr uint32_t kSpxuProfiles = 4;
constexpr size_t kSpxuEntry = 224;

// The sPXU requests of the library's calls, bare on the same descriptor.
class BareSpxu {
 public:
  BareSpxu() : fd_(bench_support::libraryControlDescriptor()), entries_(kSpxuInstances * kSpxuEntry) {}
  bool opened() const { return fd_ >= 0 && frames_.opened(); }

  bool profileIds(std::array<uint32_t, 128> &ids) const {
    alignas(8) uint8_t record[32] = {};
    bench_support::head(record, kVersion, sizeof(record), kSpxuCard);
    put<uint32_t>(record, 16, 128);
    put<uint64_t>(record, 24, reinterpret_cast<uintptr_t>(ids.data()));
    return ioctl(fd_, qvsim::kGetSpxuProfileIds, record) == 0 && get<uint32_t>(record, 16) == kSpxuProfiles;
  }

  // The support table, the list, then per instance its profile and its name.
  bool allInstances() {
    if (!frames_.feature(kSpxuCard, 40)) return false;
    // The library's container test: whether "/.dockerenv" exists.
    struct stat container;
    benchmark::DoNotOptimize(::stat("/.dockerenv", &container));
    alignas(8) uint8_t list[32] = {};
    put<uint32_t>(list, 0, 2);
    put<uint32_t>(list, 16, kSpxuInstances);
    put<uint64_t>(list, 24, reinterpret_cast<uintptr_t>(entries_.data()));
    if (!frames_.attribute(qvsim::kGetAttribute, kSpxuCard, qvsim::kSpxuAttribute, list) ||
        get<uint32_t>(list, 16) != kSpxuInstances) {
      return false;
    }
    for (uint32_t i = 0; i < kSpxuInstances; ++i) {
      const uint8_t *entry = entries_.data() + i * kSpxuEntry;
      if (!profile(get<uint32_t>(entry, 0)) || !name(get<uint32_t>(entry, 4))) return false;
    }
    return true;
  }

 private:
  bool profile(uint32_t id) const {
    alignas(8) uint8_t record[176] = {};
    char text[100] = {};
    bench_support::head(record, kVersion, sizeof(record), kSpxuCard);
    put<uint32_t>(record, 16, id);
    put<uint32_t>(record, 20, 2);
    put<uint32_t>(record, 160, 64);
    put<uint64_t>(record, 168, reinterpret_cast<uintptr_t>(text));
    return ioctl(fd_, qvsim::kGetSpxuProfileInfo, record) == 0 && text[0] != '\0';
  }

  bool name(uint32_t instance_id) const {
    alignas(8) uint8_t payload[32] = {};
    char text[128] = {};
    put<uint32_t>(payload, 8, qvsim::kSpxuNameFamily);
    put<uint32_t>(payload, 16, instance_id);
    put<uint32_t>(payload, 20, sizeof(text));
    put<uint64_t>(payload, 24, reinterpret_cast<uintptr_t>(text));
    return frames_.attribute(qvsim::kGetAttribute, kSpxuCard, qvsim::kNameAttribute, payload, false) && text[0] != '\0';
  }

  int fd_;
  Bare frames_;
  std::vector<uint8_t> entries_;
};

template <class Call, class BareCall>
void compareSpxu(benchmark::State &state, Call call, BareCall bare_call) {
  BareSpxu bare;
  qvsim::Host &host = *qvsim::Host::active();
  bench_support::interleaveWithSender(state, bare, call, bare_call, [&host] {
    tidy(host);
    host.layer<qvsim::SpxuModel>().clear_sets();
  });
}

void BM_AllSpxuInstances(benchmark::State &state) {
  std::vector<qvdevSPxuInstanceInfo_t> infos(kSpxuInstances);
  compareSpxu(
      state,
      [&infos] {
        infos[0].version = kVersion;
        int count = static_cast<int>(infos.size());
        const bool ok = qvdevGetAllSPxuInstanceInfo(&count, infos.data(), kSpxuCard) == QVDEV_SUCCESS &&
                        count == static_cast<int>(kSpxuInstances) && infos[7].instance_name[0] != '\0' &&
                        infos[7].profile_name[0] != '\0';
        benchmark::DoNotOptimize(infos.data());
        return ok;
      },
      [](BareSpxu &bare) { return bare.allInstances(); });
}
BENCHMARK(BM_AllSpxuInstances)->UseManualTime();

void BM_SpxuProfileIds(benchmark::State &state) {
  compareSpxu(
      state,
      [] {
        qvdevSPxuProfileIdInfo_t ids{};
        ids.version = kVersion;
        const bool ok = qvdevGetSPxuProfileIdInfo(&ids, kSpxuCard) == QVDEV_SUCCESS && ids.count == kSpxuProfiles;
        benchmark::DoNotOptimize(ids);
        return ok;
      },
      [](BareSpxu &bare) {
        std::array<uint32_t, 128> ids{};
        const bool ok = bare.profileIds(ids);
        benchmark::DoNotOptimize(ids);
        return ok;
      });
}
BENCHMARK(BM_SpxuProfileIds)->UseManualTime();

// Card kSpxuCard's sPXU side: four profiles, eight named instances.
void addSpxu(qvsim::Host &host) {
  qvsim::SpxuModel &spxu = host.layer<qvsim::SpxuModel>();
  spxu.mode(kSpxuCard, 1);
  for (uint32_t id = 1; id <= kSpxuProfiles; ++id) {
    spxu.profile(kSpxuCard,
                 {.id = id, .name = std::to_string(id) + "s", .quota = 50 / id, .quota64 = uint64_t{id} << 30});
  }
  for (uint32_t id = 1; id <= kSpxuInstances; ++id) {
    spxu.instance(kSpxuCard, {.id = 0x10 + id,
                              .profile_id = 1 + id % kSpxuProfiles,
                              .name = "tenant-" + std::to_string(id),
                              .quota = 10,
                              .util = 5000 + id * 100});
  }
}

// ---- Instance lookups and the container parameters ----------------------------------

// The PXU-D30 whose instances the lookups count, and a handle of an instance it lacks.
constexpr int kLookupDevice = 3;
constexpr int kMissingInstance = 0x900 | kLookupDevice;

// The lookup by position refreshes the map once and walks it; the reference, a query
// on an instance handle that the map lacks, rediscovers once and answers 6. Both are
// timed in turn in every round, and their allocations counted apart.
void BM_InstanceByPosition(benchmark::State &state) {
  qvsim::Host &host = *qvsim::Host::active();
  bench_support::Clock::duration lookup_total{};
  bench_support::Clock::duration reference_total{};
  uint64_t lookup_allocations = 0;
  uint64_t reference_allocations = 0;
  uint64_t round = 0;
  for (auto _ : state) {
    if (++round % bench_support::kClearEvery == 0) host.clear_log();
    bool lookup_ok = false;
    bool reference_ok = false;
    const auto [lookup, reference] = bench_support::inTurn(
        round,
        [&] {
          const uint64_t before = library_allocations::count();
          int handle = -1;
          lookup_ok = qvdevGetPxuInstanceByIndex(&handle, 7, kLookupDevice) == QVDEV_SUCCESS &&
                      handle == (0x800 | kLookupDevice);
          lookup_allocations += library_allocations::count() - before;
        },
        [&] {
          const uint64_t before = library_allocations::count();
          qvdevPCIeInfo_t pcie{};
          pcie.version = 6;
          reference_ok = qvdevGetPCIeInfo(&pcie, kMissingInstance) == QVDEV_ERROR_INVALID_DEVICE_ID;
          reference_allocations += library_allocations::count() - before;
        });
    if (!lookup_ok || !reference_ok) {
      state.SkipWithError(lookup_ok ? "the reference query did not answer 6" : "the lookup by position failed");
      return;
    }
    lookup_total += lookup;
    reference_total += reference;
  }
  const double calls = double(state.iterations());
  state.counters["allocs_per_call"] = double(lookup_allocations) / calls;
  state.counters["reference_allocs_per_call"] = double(reference_allocations) / calls;
  bench_support::reportAgainst(state, bench_support::nsPerCall(lookup_total, calls),
                               bench_support::nsPerCall(reference_total, calls), "rediscovery");
}
BENCHMARK(BM_InstanceByPosition)->Unit(benchmark::kMicrosecond);

// The option text of an instance, beside the same text put together with snprintf.
void BM_ContainerParams(benchmark::State &state) {
  qvsim::Host &host = *qvsim::Host::active();
  constexpr int kInstanceHandle = 0x100 | kLookupDevice;
  bench_support::measureAgainst(
      state, host,
      [] {
        qvdevDockerParam_t param{};
        param.version = 6;
        return qvdevGetDockerParam(&param, kInstanceHandle);
      },
      [&] {
        return bench_support::referenceNs(host, [] {
          char text[512];
          const int length = std::snprintf(text, sizeof(text),
                                           "--device /dev/quorvalen_ctl  --device /dev/quorvalen_ipcm%d  --device "
                                           "/dev/quorvalen_dev%d  --device /dev/quorvalen-caps/cap_pxu%d_pi1",
                                           kLookupDevice, kLookupDevice, kLookupDevice);
          benchmark::DoNotOptimize(text);
          return length > 0;
        });
      },
      "snprintf");
}
BENCHMARK(BM_ContainerParams);

// Eight PXU-D30s, each partitioned into eight instances of eight profiles, with a
// configuration of three lists; the instances are the card's too, so that discovery
// gives each its handle.
bool buildHost(qvsim::Host &host) {
  qvsim::Cards cards(host);
  qvsim::PartitionModel &partitions = host.layer<qvsim::PartitionModel>();
  host.fake_uids(0, 0);
  for (int dev = 0; dev < kCards; ++dev) {
    cards.add(qvsim::Card::type(26).model_name("PXU-D30").serial(0x20240100u + dev).bdf(0, 0x10 + dev, 0, 0));
    const auto h = static_cast<uint16_t>(dev);
    partitions.sriov_mode(h, 1).vpxu_config(h, 2, {.word = 1, .byte = 1, .counts = {8, 8, 8}, .seed = uint8_t(dev)});
    for (uint32_t index = 0; index < 8; ++index) {
      partitions.profile(h, index, {.id = index, .values = {1, 2, 3, 4, 5}, .name = "1p." + std::to_string(index)});
    }
    for (uint32_t id = 1; id <= kInstances; ++id) {
      qvsim::PiInstance inst;
      inst.instance_id = id;
      inst.profile_id = id - 1;
      inst.name = "instance-" + std::to_string(id);
      inst.first_text = "first";
      inst.second_text = "second";
      partitions.instance(h, inst);
      cards.add_instance(static_cast<std::size_t>(dev), qvsim::Instance::id(static_cast<int>(id)));
    }
  }
  addSpxu(host);
  return true;
}

}  // namespace

int main(int argc, char **argv) { return bench_support::runBenchmarks(argc, argv, buildHost); }
