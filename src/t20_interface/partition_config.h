// The saved partition configuration "/etc/quorvalen/vpxu.bat": its layout, the file
// writer the savers hand their record to, and the lock it adds to the fork handlers.
//
// The file is a 520-byte header {version 1, record size 79464, zeros} and one record
// per saved device, keyed by the device's PCI address. The driver produces and
// consumes the record's lists itself (attribute QUOR_ATTR_VPXU_CONFIG); the library
// keeps them as they came.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvdev {

class T20CardInfo;

inline constexpr const char *kVpxuConfigDir = "/etc/quorvalen";
inline constexpr const char *kVpxuConfigName = "vpxu.bat";
// A save streams the new version into a temporary of a fresh name, the prefix and six
// letters or digits; earlier versions of the library used the prefix's stem alone.
inline constexpr const char *kVpxuConfigTempPrefix = "vpxu.bat.tmp.";
inline constexpr size_t kVpxuConfigTempSuffix = 6;
inline constexpr const char *kVpxuConfigOldTempName = "vpxu.bat.tmp";
inline constexpr const char *kVpxuConfigPath = "/etc/quorvalen/vpxu.bat";
inline constexpr int32_t kVpxuConfigVersion = 1;
inline constexpr size_t kVpxuHeaderSize = 520;
inline constexpr size_t kVpxuRecordSize = 79464;

// Record offsets the library reads itself.
inline constexpr size_t kVpxuRecordKey = 1;        // char[32], the PCI address
inline constexpr size_t kVpxuRecordCardName = 33;  // char[32]
inline constexpr size_t kVpxuRecordKind = 68;      // i32
inline constexpr size_t kVpxuTextField = 32;

inline constexpr int32_t kVpxuKindPi = 2;
inline constexpr int32_t kVpxuKindSpxu = 8;

// What the writer did; only tests read it (the savers report success either way).
enum class VpxuWriteStatus {
  Created,      // a new file with the header and the record
  Replaced,     // the device's record took the place of its old one
  Appended,     // the record went behind the others
  NoDirectory,  // "/etc/quorvalen" could not be opened; it is never created
  Locked,       // another process held the file's lock past the wait
  Unreadable,   // the file exists but does not open for reading
  NotRegular,   // what is at the file's name is no regular file (a FIFO, a device, a directory)
  Mismatch,     // header short, of another version or of an unusable record size
  NoKey,        // the record's key is empty: nothing to file it under
  Failed,       // a read, write, sync or rename failed; the old file stands
  NoMemory,
};

// Writes `record` (kVpxuRecordSize bytes, key at offset 1) into the file on behalf of
// `object`, the object that ran the save: crash-safe (a new file renamed over the
// old), replacing the record of the same key in place, else appended.
VpxuWriteStatus qvdevVpxuUpdateConfig(T20CardInfo &object, const uint8_t *record);

// The process-wide lock of the file, for the fork handlers (fork.h).
void lockVpxuConfigForFork();
void unlockVpxuConfigAfterFork();

}  // namespace qvdev
