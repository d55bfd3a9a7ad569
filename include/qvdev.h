/* qvdev: management and monitoring interface of PXU accelerator cards.
 *
 * This header is the reference of the interface: one section per area (results,
 * lifecycle, versions, lookups, identity, chassis, PCIe, health, memory and ECC, XID
 * errors and events, power and thermal, clocks, utilisation, setters, PXU-Link
 * ports, partitioning, field values, topology, on-card messaging), each record beside
 * the functions that fill it. The sizes of the records and the offsets that callers
 * and the library rely on are pinned in one list at the end (Layout pins).
 *
 * Starting. qvdevInit starts the library and qvdevRelease stops it. Both count: only
 * the first start and the last release do the work. Before the first start and after
 * the last release, every export that reads or changes a device answers
 * QVDEV_ERROR_UNINITIALIZED. The name lookups, qvdevGetLastError,
 * qvdevGetLibVersion and, for record versions 1 to 4,
 * qvdevGetLowestSupportDriverVersion work without a start.
 *
 * Result codes. Nearly every export returns a qvdevResultEnum_t code, QVDEV_SUCCESS
 * (0) on success; the few that return something else say so. qvdevGetErrorString
 * gives the name of a code, "QVDev_ERROR not found!" for a code that has none (such
 * as QVDEV_EVENT_WAIT_TIMEOUT), and NULL for -1. An export that reads or changes a
 * device checks its arguments in this order, and the first check that fails gives
 * the result:
 *   QVDEV_ERROR_UNINITIALIZED            the library is not started;
 *   QVDEV_ERROR_INVALID_ARGUMENT         a pointer argument is NULL;
 *   QVDEV_ERROR_INVALID_DEVICE_ID        the handle is negative, its low byte is not
 *                                        below the device count, or it is an instance
 *                                        handle that names no instance (see Handles);
 *   QVDEV_ERROR_UNSUPPORTED_API_VERSION  the record version is not 1 to 6.
 * "Handle first" in a comment below means that the handle is tested before the
 * pointer. "No version check" means that the record version is not tested. A failed
 * check writes nothing into the caller's records. When the driver refuses a request,
 * the result is QVDEV_ERROR_INVALID_ARGUMENT, QVDEV_ERROR_INVALID_DEVICE_ID (no such
 * device), QVDEV_ERROR_NOT_SUPPORTED (the driver lacks the feature, or does not
 * serve it for this card or for an instance), QVDEV_ERROR_NO_PERMISSION,
 * QVDEV_ERROR_IN_USE (busy), QVDEV_ERROR_DUPLICATE (already done) or
 * QVDEV_ERROR_UNKNOWN (any other failure). QVDEV_ERROR_MALLOC means that memory ran
 * out. "A driver code of its own is a failure too" means that a positive result of
 * the driver fails the call with QVDEV_ERROR_NOT_SUPPORTED or QVDEV_ERROR_UNKNOWN.
 * The comments below name only the codes that an export gives beyond these.
 *
 * Last error. Each thread has its own last error. A failing export stores its result
 * there, unless its comment says that it stores nothing; success leaves it as it
 * was. qvdevGetLastError returns it and resets it to QVDEV_SUCCESS.
 *
 * Records. The caller owns every record it passes. It sets the first member,
 * `version`, to the record version it was built for, 1 to 6 (QVDEV_RECORD_VERSION,
 * 6, is the current one); every version has the layout given here. A record
 * "without a version word" has no such member. Unless a comment says otherwise, the
 * library writes only the fields of the answer, and only on success; pad and
 * reserved bytes are never written.
 *
 * Units. Every numeric field says its unit. "Driver units" means that the library
 * passes the driver's value on as it came, in whatever unit the driver reports it;
 * where the library converts (memory in MiB from the driver's KiB, a link speed
 * divided by 1000), the field says so. A `_decimal` field is the fractional part of
 * the field it names, in the same unit.
 *
 * Handles. A device handle is the index of a physical device, from 0 to the device
 * count minus one (qvdevGetDeviceCount, qvdevGetDeviceHandleByIndex and the other
 * lookups). A partition instance has the handle instance id << 8 | device index,
 * which is above 255. An export that takes `dev` accepts both kinds unless its
 * comment says otherwise. When an instance handle is not known to the library, it
 * discovers all devices again once before it answers QVDEV_ERROR_INVALID_DEVICE_ID,
 * and the devices may be renumbered when a card has come or gone (a card that is only
 * busy keeps its place; see card_init). Handles stay valid until the last qvdevRelease
 * or such a rediscovery.
 *
 * Threads and fork. Every export may be called from any number of threads at once,
 * also while another thread starts, releases or rediscovers. A call already running
 * when that happens finishes on the devices it started with and never reaches freed
 * memory. A process may fork at any moment; the child may go on using the library
 * or release it. Event handles belong to the process that created them: in the
 * child, a handle inherited from the parent answers qvdevRegisterEvents (to register
 * or to remove) and qvdevEventWait with QVDEV_ERROR_INVALID_ARGUMENT, as a handle
 * never created does, and qvdevEventHandleDestroy frees the child's copy alone.
 * Nothing the child does, its last qvdevRelease included, returns a parent's waiter,
 * ends a parent's registration or takes an event owed to the parent; the handles the
 * child creates work as in any process.
 * The threads the library starts of its own (the receive threads of its messaging
 * endpoints) block, for their whole life and whatever the mask of the thread whose
 * call starts them, every signal sent to the process, all but the faults a thread
 * raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS): a program's signals
 * go to the program's threads, as their masks direct them, and a callback that runs on
 * a receive thread runs with those signals blocked.
 * Such a callback (a command's output, IpcmRxCallback) may call any export, card_init,
 * qvdevInit and qvdevRelease among them, also while another thread makes the last
 * qvdevRelease: that release lets go of the library's lock before it ends the
 * messaging endpoints still open and waits for their receive threads, so the
 * callback's call goes on as after the release (card_init answers
 * QVDEV_ERROR_UNINITIALIZED, a qvdevEventWait under way returns it before the release
 * waits, a qvdevInit starts the library again, and what that start opens the earlier
 * release leaves alone). A callback may make the last release itself; that release
 * waits for no receive thread: its own command goes on, and the commands of other
 * threads end as if their card went away (-32, or QVDEV_ERROR_UNKNOWN from
 * qvdevInternalExecCmd) once their callbacks have returned.
 *
 * Lifetimes. The texts of the name lookups are constants. The `physicalSlot` text of
 * qvdevPCIeInfo_t lasts as long as the process. The text of
 * qvdevGetCardNameStringByDevId lasts until the next rediscovery or the last
 * release. No export keeps a pointer to a caller's record after it returns.
 *
 * Language. The header is C99 (with or without GNU extensions) or C++11, or a later
 * standard of either, and compiles clean with pedantic warnings in each. The records
 * have the layout of x86-64 Linux (LP64); the layout pins stop a compile where they
 * would have another. The two exports that take C++ standard containers are declared
 * for C++ only.
 *
 * Environment. The library reads these variables:
 *   QVDEV_VLOG_LEVEL  switches trace lines on: a comma-separated list of levels and
 *                     ranges of two levels joined by a hyphen, each 0 to 100 (for
 *                     example "10,11" or "9-11"). Level 10 traces the start and end
 *                     of operations, 11 reply fields and raw results, 9 failures
 *                     inside the event interface. Each source module of the library
 *                     reads the variable once, at its first traced call, so a later
 *                     change is not seen. Trace lines go to standard output, as
 *                     "[INFO <thread id> <file>:<line>] <text>", coloured when
 *                     standard output is a terminal.
 *   QUORVALEN_SPLIT_ENABLE  when it reads as the number 1, the first qvdevInit asks
 *                     the driver to switch split mode on (qvdevSpxuEnableMaybeSleep).
 *   QVDEV_IGNORE_XIDV2_DRIVER_CHECK  when set, even to an empty value,
 *                     qvdevGetXidErrorV2 does not ask the driver (see there).
 *   QVDEV_DEBUG_SKIP_FREQUENCY_CHECK  see qvdevGetFrequencyInfo.
 *   QVDEV_TOPO_RELATION_EXT  see qvdevTopologyGetRelationship.
 *   QVDEV_DEBUG_PRINT  when set, the PCI topology tree is printed to standard output
 *                     when it is built.
 *   QVMON_IPCM_LOG    when set, the on-card messaging writes its log lines to
 *                     standard output.
 */
#ifndef QVDEV_H
#define QVDEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* For the two exports that take C++ containers (see their sections). */
#include <map>
#include <vector>
#endif

/* The version of this header, the library's version (qvdevGetLibVersion gives the
 * version of the library a program runs with). The build checks these against the
 * project version. */
#define QVDEV_VERSION_MAJOR 3
#define QVDEV_VERSION_MINOR 12
#define QVDEV_VERSION_PATCH 4

/* The current record version: the one to put in every record's `version`. */
#define QVDEV_RECORD_VERSION 6

#if defined(__GNUC__)
#define QVDEV_API __attribute__((visibility("default")))
#else
#define QVDEV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== Result codes, names and the last error ================================== */

typedef enum {
  QVDEV_SUCCESS = 0,
  QVDEV_ERROR_NO_DRIVER = 1,
  QVDEV_ERROR_LOW_DRIVER_VERSION = 2,
  QVDEV_ERROR_UNSUPPORTED_API_VERSION = 3,
  QVDEV_ERROR_UNINITIALIZED = 4,
  QVDEV_ERROR_INVALID_ARGUMENT = 5,
  QVDEV_ERROR_INVALID_DEVICE_ID = 6,
  QVDEV_ERROR_UNKNOWN = 7,
  QVDEV_ERROR_MALLOC = 8,
  QVDEV_ERROR_INSUFFICIENT_SPACE = 9,
  QVDEV_ERROR_NOT_SUPPORTED = 10,
  QVDEV_ERROR_INVALID_LINK = 11,
  QVDEV_ERROR_NO_DEVICES = 12,
  QVDEV_ERROR_NO_PERMISSION = 13,
  QVDEV_ERROR_NOT_FOUND = 14,
  QVDEV_ERROR_IN_USE = 15,
  QVDEV_ERROR_DUPLICATE = 16
} qvdevResultEnum_t;

/* The enumerator name of a result code, "QVDev_ERROR not found!" when it has none,
 * NULL for -1 (so "QVDev_ERROR not found!" for QVDEV_EVENT_WAIT_TIMEOUT). No start
 * needed, nothing stored. */
QVDEV_API const char *qvdevGetErrorString(int code);
/* The model name of a card type (qvdevCardName_t, QVDEV_CARD_TYPE_*), "Unknown" when it
 * has none, NULL for -1. Several types share a name. No start needed, nothing stored. */
QVDEV_API const char *qvdevGetCardNameString(int type);
/* The enumerator name of an XID error kind (qvdevXidEnum_t), "Unknown" when it has
 * none, NULL for -1. No start needed, nothing stored. */
QVDEV_API const char *qvdevGetXidErrorString(int xid);
/* The calling thread's last error, which it then resets to QVDEV_SUCCESS. No start
 * needed. */
QVDEV_API int qvdevGetLastError(void);

/* ==== Lifecycle and discovery ================================================= */

/* Starts the library, or counts one more start. The first start opens the driver's and
 * the monitor's nodes, registers the process with the monitor and discovers the
 * devices. `reserved` is unused. QVDEV_ERROR_NO_DRIVER when neither node opens; the
 * monitor's refusal of the registration (QVDEV_ERROR_LOW_DRIVER_VERSION,
 * QVDEV_ERROR_UNKNOWN or a code of its own); QVDEV_ERROR_UNKNOWN when discovery fails
 * and QVDEV_ERROR_NO_DEVICES when it finds no device. A failed start leaves the library
 * stopped. */
QVDEV_API int qvdevInit(int reserved);
/* Drops one start; the last one releases everything the first took, also when it fails
 * (from a command's output callback too: see "Threads and fork").
 * QVDEV_SUCCESS when the library is not started. The monitor's refusal of the release
 * (QVDEV_ERROR_LOW_DRIVER_VERSION, QVDEV_ERROR_UNKNOWN or a code of its own);
 * QVDEV_ERROR_UNKNOWN, not stored, when the driver refuses to let an edge card go. */
QVDEV_API int qvdevRelease(void);
/* Asks the driver to switch split mode on when the environment variable
 * QUORVALEN_SPLIT_ENABLE reads as the number 1; the first qvdevInit calls it.
 * Reports nothing. */
QVDEV_API void qvdevSpxuEnableMaybeSleep(void);

/* Discovers the devices and instances anew and replaces the device map. qvdevInit and
 * the library's rediscoveries do the same under the library's lock; a program has no
 * need of it, but may call it from any thread, and the call then takes that lock
 * itself. QVDEV_ERROR_UNINITIALIZED, with nothing discovered, when the library is not
 * started; else QVDEV_SUCCESS, QVDEV_ERROR_UNKNOWN or QVDEV_ERROR_NO_DEVICES; nothing
 * stored. A rediscovery that fails replaces nothing: the device map, the device count
 * and every handle stay as they were. At a rediscovery, a card that is still there
 * keeps its handle: the library takes a card for gone only when the driver has
 * accounted for all its devices without it (its device list lacks the card, or lists it
 * without a node this process may use, or the driver's count of devices was reached
 * without it) and none of the card's own device or capability nodes is listed; a
 * request that failed or a busy card says nothing of it. An edge card's entry on
 * another card's node is still there while that node is listed. One that does not
 * answer (busy, or its card data unreadable, also in exclusive mode with a node that
 * cannot be opened) keeps its place, and so do the handles of its instances, unless the
 * driver's listing of its sub-devices no longer holds one (that instance then answers
 * as a destroyed one does); the other cards keep theirs, an edge card beside them (see
 * the card types) taking no node of another card or instance, new or not, nor a second
 * node of its own; each instance keeps its own node; and new instances of the cards
 * that answer are found, also when a listed node cannot be opened. When the map of the
 * device list would give a card that is there another handle (an edge card found on
 * every node at the first qvdevInit), the rediscovery pairs the nodes by their PCI
 * addresses instead, which keeps each entry on its node. A rediscovery that would still
 * give a card that is there another handle publishes nothing and returns
 * QVDEV_ERROR_UNKNOWN: what it found waits for a later one, which publishes once the
 * cards answer and their nodes open again (or a card that went has left with its
 * nodes). A card gone with its node is left out, and a card that came or went may
 * renumber the cards after it. The first qvdevInit gives the device handles in the
 * ascending order of the driver's device numbers, whatever order the driver lists its
 * devices in, and an instance is found by its card's number: where the numbering has
 * a gap (a card went and the driver kept the others' numbers), the cards after the
 * gap take handles below their numbers, and each instance stands under its own card's
 * handle. A card that came takes its place by its number, or, when the rediscovery
 * pairs the nodes by their PCI addresses, the place after the cards already there. A
 * new card that the driver gives the number of a card that went is told from it by
 * its serial number and UUID once it answers; until then it may keep the handle of
 * the card before it. The first qvdevInit leaves out a card that does not
 * answer. A command's output callback may call it while another thread makes the last
 * qvdevRelease: the release lets go of the lock before it waits for the callback's
 * thread, so the call returns, with QVDEV_ERROR_UNINITIALIZED when the release came
 * first ("Threads and fork"). */
QVDEV_API int card_init(void);

/* ==== Versions and the device count =========================================== */

/* A device's firmware (MCU) and driver versions, or the lowest ones the library
 * supports for the record version. */
typedef struct qvdevVersionInfo_t {
  uint32_t version;
  uint32_t mcuMajor; /* version number */
  uint32_t mcuMinor; /* version number */
  uint32_t mcuBuild; /* version number */
  uint32_t driverMajor; /* version number */
  uint32_t driverMinor; /* version number */
  uint32_t driverBuild; /* version number */
} qvdevVersionInfo_t;

typedef struct qvdevLibVersion_t {
  uint32_t version;
  uint32_t major; /* version number */
  uint32_t minor; /* version number */
  uint32_t patch; /* version number */
} qvdevLibVersion_t;

/* The number of physical devices; partition instances are not counted. */
typedef struct qvdevDeviceCount_t {
  uint32_t version;
  uint32_t deviceCount; /* devices */
} qvdevDeviceCount_t;

/* The library's own version. No start needed; checks the record version. */
QVDEV_API int qvdevGetLibVersion(qvdevLibVersion_t *version);
/* The lowest firmware (MCU major and minor) and driver versions the library supports
 * for the record version; mcuBuild is not written. Record versions 1 to 4 need no
 * start. Versions 5 and 6 ask the first device's VM state, give its failure as the
 * result, and write nothing when the library is not started or has no device. */
QVDEV_API int qvdevGetLowestSupportDriverVersion(qvdevVersionInfo_t *info);
/* The number of physical devices; partition instances are not counted.
 * QVDEV_ERROR_LOW_DRIVER_VERSION when the first device's driver is older than the
 * lowest supported one; the count is written all the same. Checks the start, the
 * pointer and the record version. */
QVDEV_API int qvdevGetDeviceCount(qvdevDeviceCount_t *count);
/* A device's firmware (MCU) and driver versions as they were when it was
 * discovered. */
QVDEV_API int qvdevGetVersionInfo(qvdevVersionInfo_t *info, int dev);
/* A device's firmware and driver versions, asked of the monitor service now; the record
 * version is sent as the monitor's command number. mcuBuild is not written; a reply
 * that stops early leaves the later fields as they were. No start check (before
 * qvdevInit it gives QVDEV_ERROR_UNKNOWN), no record version check, nothing stored as
 * last error. QVDEV_ERROR_LOW_DRIVER_VERSION when the monitor finds the driver too old,
 * QVDEV_ERROR_UNKNOWN for an empty reply. */
QVDEV_API int qvdevInternalGetVersionInfoInit(qvdevVersionInfo_t *info, int dev);

/* ==== Handle lookups ========================================================== */

/* Handle lookups. Each walks the devices, then the instances, in handle order. Texts
 * are compared whole: the serial number in hexadecimal with leading zeros to twelve
 * digits, the PCI address as "dddd:bb:dd.f" in hexadecimal (both in either case),
 * the UUID as qvdevGetUUID gives it (lower case). QVDEV_ERROR_NOT_FOUND when nothing
 * matches, unless a comment says otherwise. No record version check. */

/* The handle of the index-th physical device (from 0). */
QVDEV_API int qvdevGetDeviceHandleByIndex(int index, int *handle);
/* QVDEV_ERROR_NOT_FOUND when no device has the serial number, not stored as last error. */
QVDEV_API int qvdevGetDeviceHandleBySerial(const char *serial, int *handle);
QVDEV_API int qvdevGetDeviceHandleByPciBusId(const char *pciBusId, int *handle);
/* The first handle whose slot id (qvdevPCIeInfo_t) is slotId. */
QVDEV_API int qvdevGetDevIDBySlotId(int slotId, int *handle);
/* Asks qvdevGetUUID of every device and instance; one that fails is passed over and
 * leaves its failure as last error. */
QVDEV_API int qvdevGetDeviceHandleByUUID(const char *uuid, int *handle);
/* The last handle whose device node path is nodeName, and the driver's own id of
 * it. Both are set to -1 first; QVDEV_ERROR_INVALID_DEVICE_ID when no node
 * matches. */
QVDEV_API int qvdevGetDeviceNoByNodeName(const char *nodeName, int *handle, int *driverId);
/* The device's model name, or "NULL" when the library is not started or the handle
 * is out of range (no result code, nothing stored). The text belongs to the library
 * and stays valid until the devices are discovered again or the library is
 * released. */
QVDEV_API char *qvdevGetCardNameStringByDevId(int handle);

/* ==== Identity and static card data =========================================== */

/* Card type codes (qvdevCardName_t, qvdevGetCardNameString). The four PXU-B10 codes
 * share the model name "PXU-B10"; types 21, 22 and 28 have none. The PXU-D family is
 * PXU-D30, PXU-D25, PXU-D20 and PXU-D10; the edge cards are the types of
 * qvdevInternalCheckIsEdge. */
typedef uint32_t qvdevCardNameEnum_t;
#define QVDEV_CARD_TYPE_PXU_A10 0u
#define QVDEV_CARD_TYPE_PXU_B20 1u
#define QVDEV_CARD_TYPE_PXU_B10 16u
#define QVDEV_CARD_TYPE_PXU_B10_EDGE 17u /* an edge card */
#define QVDEV_CARD_TYPE_PXU_B10_18 18u
#define QVDEV_CARD_TYPE_PXU_B10_19 19u
#define QVDEV_CARD_TYPE_PXU_B30 20u
#define QVDEV_CARD_TYPE_PXU_H20 23u
#define QVDEV_CARD_TYPE_PXU_H10 24u
#define QVDEV_CARD_TYPE_PXS_E10 25u /* an edge card */
#define QVDEV_CARD_TYPE_PXU_D30 26u
#define QVDEV_CARD_TYPE_PXU_D25 27u
#define QVDEV_CARD_TYPE_PXV_F10 29u /* an edge card */
#define QVDEV_CARD_TYPE_PXU_D20 30u
#define QVDEV_CARD_TYPE_PXU_D10 31u
#define QVDEV_CARD_TYPE_PXV_F20 32u /* an edge card */

typedef struct qvdevCardSN_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t serialNumber; /* the card serial number, a plain number */
  uint64_t secondSerialNumber; /* a plain number */
} qvdevCardSN_t;

typedef struct qvdevCardForm_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t cardForm; /* driver coding */
} qvdevCardForm_t;

typedef struct qvdevCoreCount_t {
  uint32_t version;
  uint32_t coreCount; /* cores */
} qvdevCoreCount_t;

typedef struct qvdevClusterCount_t {
  uint32_t version;
  uint32_t clusterCount; /* clusters */
} qvdevClusterCount_t;

typedef struct qvdevCardName_t {
  uint32_t version;
  qvdevCardNameEnum_t cardName; /* a QVDEV_CARD_TYPE_* code */
} qvdevCardName_t;

typedef struct qvdevChipId_t {
  uint32_t version;
  uint8_t chipId; /* driver coding */
  uint8_t pad0[3];
} qvdevChipId_t;

typedef struct qvdevSecuremode_t {
  uint32_t version;
  uint8_t secureMode; /* driver coding */
  uint8_t secureInfo[32]; /* raw bytes, not a terminated text */
  uint8_t pad0[3];
} qvdevSecuremode_t;

typedef struct qvdevPCIeFirmwareVersion_t {
  uint32_t version;
  uint16_t firmwareMajor; /* version number */
  uint16_t firmwareMinor; /* version number */
  uint16_t firmwareBuild; /* version number */
  uint8_t pad0[2];
} qvdevPCIeFirmwareVersion_t;

typedef struct qvdevPCIeInfo_t {
  uint32_t version;
  uint32_t subsystemId; /* PCI ID */
  uint32_t deviceId; /* PCI ID */
  uint16_t vendorId; /* PCI ID */
  uint16_t subsystemVendorId; /* PCI ID */
  uint32_t pciDomain; /* PCI address */
  uint32_t pciBus; /* PCI address */
  uint32_t pciDevice; /* PCI address */
  uint32_t pciFunction; /* PCI address */
  /* The sysfs slot name of the card, or "Unknown". Owned by the library and
   * valid for the life of the process. */
  const char *physicalSlot;
  uint32_t slotId; /* the driver's slot number */
  uint8_t pad0[4];
} qvdevPCIeInfo_t;

typedef struct qvdevDDRInfo_t {
  uint32_t version;
  uint32_t ddrInfo[3]; /* driver coding */
} qvdevDDRInfo_t;

/* No version word. */
typedef struct qvdevBAR4MemoryInfo_t {
  uint64_t bar4MemoryInfo[3]; /* driver units */
} qvdevBAR4MemoryInfo_t;

typedef struct qvdevUUID_t {
  uint32_t version; /* also the version of the VM check made on the caller's behalf */
  char uuidString[37];
  uint8_t pad0[7];
  uint64_t linkPortValue; /* driver coding */
} qvdevUUID_t;

typedef struct qvdevCardPartNumber_t {
  uint32_t version;
  char partNumber[32];
} qvdevCardPartNumber_t;

/* Identity and static card data. Unless a comment says otherwise, the answer comes
 * from the card data that the driver gave when the device was discovered, and a
 * field that the driver's data did not reach reads 0. */

/* The card's two serial numbers. */
QVDEV_API int qvdevGetCardSN(qvdevCardSN_t *info, int dev);
/* The card form, in the driver's coding. */
QVDEV_API int qvdevInternalGetCardForm(qvdevCardForm_t *info, int dev);
/* Cores per cluster times clusters, in 32 bits. */
QVDEV_API int qvdevGetCoreCount(qvdevCoreCount_t *info, int dev);
QVDEV_API int qvdevGetClusterCount(qvdevClusterCount_t *info, int dev);
/* The card type; qvdevGetCardNameString gives its model name. */
QVDEV_API int qvdevGetCardName(qvdevCardName_t *info, int dev);
/* The sub-build version. No version check: `value` is a plain number. */
QVDEV_API int qvdevGetSubBuildVersion(uint16_t *value, int dev);
/* The number of dies, asked of the driver. No version check: `count` is a plain
 * number. */
QVDEV_API int qvdevInternalGetDieCount(uint8_t *count, int dev);
QVDEV_API int qvdevGetChipId(qvdevChipId_t *info, int dev);
/* The secure mode and its 32 bytes of data, in the driver's coding. */
QVDEV_API int qvdevInternalGetSecuremode(qvdevSecuremode_t *info, int dev);
/* The PCIe firmware version: major from bits 28 and up, minor from bits 12 to 27
 * (cut to 16 bits), build from bits 0 to 11 of the driver's word. */
QVDEV_API int qvdevGetPCIeFirmwareVersion(qvdevPCIeFirmwareVersion_t *info, int dev);
/* PCI identity, address and slot; `physicalSlot` is "Unknown" when sysfs names no
 * slot for the card. */
QVDEV_API int qvdevGetPCIeInfo(qvdevPCIeInfo_t *info, int dev);
/* The three DDR values, in the driver's coding. QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetDDRInfo(qvdevDDRInfo_t *info, int dev);
/* The compute capability, asked of the driver. No version check. */
QVDEV_API int qvdevGetComputeCapability(int *major, int *minor, int dev);
/* The three BAR4 memory values, asked of the driver. No version check: the record
 * has no version word. */
QVDEV_API int qvdevGetBAR4MemoryInfo(qvdevBAR4MemoryInfo_t *info, int dev);
/* The UUID text and the link-port value. Asks the VM state first (see
 * qvdevInternalGetVMcheck) and gives its failure. A PXU-B20 asked through its device
 * handle in VM state 0 or 2 shows its serial number as the UUID. In VM state 1 the
 * link-port value is 0 and not asked; otherwise a failed link-port request (a driver
 * code of its own gives QVDEV_ERROR_NOT_SUPPORTED or QVDEV_ERROR_UNKNOWN) leaves the
 * text written. */
QVDEV_API int qvdevGetUUID(qvdevUUID_t *info, int dev);
/* The part number text, 32 bytes, not always terminated. */
QVDEV_API int qvdevGetCardPartNumber(qvdevCardPartNumber_t *info, int dev);

/* 1 when the device is an edge card (QVDEV_CARD_TYPE_PXU_B10_EDGE, _PXS_E10,
 * _PXV_F10, _PXV_F20), else 0, also when the
 * library is not started or the handle is unknown. Not a result code; no checks,
 * nothing stored. */
QVDEV_API int qvdevInternalCheckIsEdge(int dev);

/* ==== Chassis ================================================================= */

/* Chassis data. Every text is zero-terminated; list entries are packed from the
 * start, empty ones dropped. */

typedef struct qvdevChassisList1Entry_t {
  char field1[21];
  char field2[17];
  char field3[9];
  char field4[9];
} qvdevChassisList1Entry_t;

typedef struct qvdevChassisList2Entry_t {
  char field1[25];
  char field2[17];
  char field3[5];
  char field4[9];
} qvdevChassisList2Entry_t;

typedef struct qvdevChassisList3Entry_t {
  char field1[17];
  char field2[17];
  char field3[17];
  char field4[17];
} qvdevChassisList3Entry_t;

typedef struct qvdevChassisInfo_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t chassis_sn; /* a plain number */
  char chassis_date[12]; /* "%Y-%m-%d", local time */
  char chassis_text1[13];
  char chassis_text2[17];
  uint8_t list1_num; /* entries of list1 */
  qvdevChassisList1Entry_t list1[8];
  uint8_t list2_num; /* entries of list2 */
  qvdevChassisList2Entry_t list2[8];
  uint8_t list3_num; /* entries of list3 */
  qvdevChassisList3Entry_t list3[6];
  uint8_t ip_version; /* 4 or 6; any other value leaves ip_addr empty */
  char ip_addr[40];
  uint8_t pad1[2];
} qvdevChassisInfo_t;

typedef struct qvdevChassisInfoV2_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t chassis_sn; /* a plain number */
  char chassis_date[12]; /* "%Y-%m-%d", local time */
  char chassis_text1[13];
  char chassis_text2[17];
  uint8_t list1_num; /* entries of list1 */
  qvdevChassisList1Entry_t list1[8];
  uint8_t list2_num; /* entries of list2 */
  qvdevChassisList2Entry_t list2[8];
  uint8_t list3_num; /* entries of list3 */
  qvdevChassisList3Entry_t list3[6];
  uint8_t ip_version; /* 4 or 6; any other value leaves ip_addr empty */
  char ip_addr[40];
  char card_ext_text[32]; /* the card's own text */
  uint8_t pad1[2];
  uint8_t reserved0[128];
} qvdevChassisInfoV2_t;

/* The chassis data: only the fields the driver marks valid, the date as "%Y-%m-%d" in
 * local time, the lists packed with empty entries dropped. QVDEV_ERROR_NOT_SUPPORTED
 * for an instance, with nothing asked. The record behind its version word is cleared
 * before the request, so a failed request leaves it cleared. */
QVDEV_API int qvdevGetChassisInfo(qvdevChassisInfo_t *info, int dev);
/* The same, with the card's own text; a failure leaves the record untouched. */
QVDEV_API int qvdevGetChassisInfoV2(qvdevChassisInfoV2_t *info, int dev);

/* ==== PCIe ==================================================================== */

/* PCIe link data and counters. Speeds, widths, counters and the timestamp are in
 * the driver's units. */

typedef struct qvdevMaxPCIInfo_t {
  uint32_t version;
  uint32_t maxSpeed; /* driver units */
  uint32_t maxWidth; /* lanes, driver units */
} qvdevMaxPCIInfo_t;

typedef struct qvdevCurrentPCIInfo_t {
  uint32_t version;
  uint32_t currentSpeed; /* driver units */
  uint32_t currentWidth; /* lanes, driver units */
} qvdevCurrentPCIInfo_t;

typedef struct qvdevPCIethroughput_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t pcieRead; /* driver units */
  uint64_t pcieWrite; /* driver units */
} qvdevPCIethroughput_t;

/* No version word. The three totals are 0 when the driver's reply does not carry them. */
typedef struct qvdevPCIethroughputV2_t {
  uint64_t pcieRead; /* driver units */
  uint64_t pcieWrite; /* driver units */
  uint64_t pcieTotalRead; /* driver units, a running total */
  uint64_t pcieTotalWrite; /* driver units, a running total */
  uint64_t timestamp; /* driver units */
  uint8_t reserved[64];
} qvdevPCIethroughputV2_t;

typedef struct qvdevPcieReplayCounter_t {
  uint32_t version;
  uint32_t replayCounter; /* replays: low 32 bits of the driver's count */
} qvdevPcieReplayCounter_t;

/* PCIe link data and counters, asked of the driver. The exports of the current link
 * and the counters answer QVDEV_ERROR_NOT_SUPPORTED for an instance. */

/* The maximum link speed and width, from the card data. QVDEV_ERROR_NOT_SUPPORTED for a
 * PXU-B10-SOM, an edge card or an instance. Stores QVDEV_ERROR_UNSUPPORTED_API_VERSION
 * and QVDEV_ERROR_NOT_SUPPORTED as last error, but not the failures of the start,
 * pointer and handle checks. */
QVDEV_API int qvdevGetMaxPCIInfo(qvdevMaxPCIInfo_t *info, int dev);
/* As qvdevGetMaxPCIInfo, with no version check; stores nothing as last error but the
 * refusals of a PXU-B10-SOM and of an edge card. */
QVDEV_API int qvdevInternalGetPCIInfo(qvdevMaxPCIInfo_t *info, int dev);
QVDEV_API int qvdevGetCurrentPCIInfo(qvdevCurrentPCIInfo_t *info, int dev);
/* The read and write throughput counters. */
QVDEV_API int qvdevGetPCIethroughput(qvdevPCIethroughput_t *info, int dev);
/* The throughput counters with their totals and timestamp. No version check: the
 * record has no version word. The whole record is zeroed first, also when the
 * request then fails. */
QVDEV_API int qvdevGetPCIethroughputV2(qvdevPCIethroughputV2_t *info, int dev);
QVDEV_API int qvdevGetPcieReplayCounter(qvdevPcieReplayCounter_t *info, int dev);

/* ==== Device state, health and reset ========================================== */

/* Device state, health and reset. The values are the driver's, passed on unchanged. */

typedef struct qvdevDeviceState_t {
  uint32_t version;
  uint32_t state; /* driver coding */
} qvdevDeviceState_t;

typedef struct qvdevResetDevice_t {
  uint32_t version;
  uint32_t resetResult; /* driver coding */
} qvdevResetDevice_t;

/* `health` and `cardState` both carry the driver's card-state byte. */
typedef struct qvdevCardHealthState_t {
  uint32_t version;
  uint32_t health; /* driver coding */
  uint32_t cardState; /* driver coding */
  uint32_t healthCode; /* driver coding */
} qvdevCardHealthState_t;

typedef struct qvdevCardHeartbeatCount_t {
  uint32_t version;
  uint32_t heartbeatCount; /* heartbeats counted by the driver */
} qvdevCardHeartbeatCount_t;

typedef struct qvdevCodecTurbo_t {
  uint32_t version;
  uint32_t codecTurbo; /* 0 disabled, 1 enabled */
} qvdevCodecTurbo_t;

/* Device state, health and reset, asked of the driver. For the state and the reset,
 * a driver code of its own is a failure too. */

/* Handle first. */
QVDEV_API int qvdevGetDeviceState(qvdevDeviceState_t *info, int dev);
/* Asks the driver to reset the device and gives its answer in `resetResult`. The
 * library neither waits for the device nor discovers it again. Handle first. */
QVDEV_API int qvdevResetDevice(qvdevResetDevice_t *info, int dev);
QVDEV_API int qvdevGetCardHealthState(qvdevCardHealthState_t *info, int dev);
/* As qvdevGetCardHealthState, with no version check and nothing stored as last
 * error. */
QVDEV_API int qvdevInternalGetCardHealthState(qvdevCardHealthState_t *info, int dev);
QVDEV_API int qvdevGetCardHeartbeatCount(qvdevCardHeartbeatCount_t *info, int dev);
/* Whether the codecs run in turbo mode, read from the driver's /proc file of the card;
 * always 1 on the PXU-B10 family. QVDEV_ERROR_NOT_SUPPORTED when the file cannot be
 * read. */
QVDEV_API int qvdevGetCodecTurbo(qvdevCodecTurbo_t *info, int dev);

/* ==== Memory and ECC ========================================================== */

/* Memory usage, in MiB (converted from the driver's KiB: totals rounded down, used
 * amounts rounded up), except the fast-allocation pool, which is in the driver's unit. */
typedef struct qvdevMemoryUsage_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t physicalMemoryTotal; /* MiB */
  uint64_t physicalMemoryUsed; /* MiB */
  uint64_t virtualMemoryTotal; /* MiB */
  uint64_t virtualMemoryUsed; /* MiB */
  /* The channel count as the driver reports it; only the first 4 entries of
   * channelMemoryUsed are written (further ones keep what the caller had). */
  uint64_t channelNumber; /* channels */
  uint64_t channelMemoryUsed[20]; /* MiB per channel */
  uint64_t extMemory1; /* MiB; 0 when the driver's reply does not carry it */
} qvdevMemoryUsage_t;

/* No version word. The two further amounts are 0 when the reply does not carry them. */
typedef struct qvdevMemoryUsageV2_t {
  uint64_t physicalMemoryTotal; /* MiB */
  uint64_t physicalMemoryUsed; /* MiB */
  uint64_t extMemory2; /* MiB */
  uint64_t virtualMemoryTotal; /* MiB */
  uint64_t virtualMemoryUsed; /* MiB */
  uint64_t extMemory1; /* MiB */
} qvdevMemoryUsageV2_t;

/* The memory of the operating system on the card's own processor. */
typedef struct qvdevArmOsMemoryUsage_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t osMemoryTotal; /* MiB */
  uint64_t osMemoryUsed; /* MiB */
} qvdevArmOsMemoryUsage_t;

/* Low 32 bits of the driver's values. */
typedef struct qvdevFastAlloc_t {
  uint32_t version;
  uint32_t fastAllocTotal; /* driver units */
  uint32_t fastAllocUsed; /* driver units */
} qvdevFastAlloc_t;

/* Memory usage, asked of the driver. Amounts are in MiB, converted from the driver's
 * KiB: totals rounded down, used amounts rounded up. When the driver denies the request
 * (no permission), the two device-memory queries answer QVDEV_ERROR_NOT_SUPPORTED; any
 * other failed request gives them QVDEV_ERROR_UNKNOWN. */

/* Device memory, physical and virtual, with the use of each memory channel. */
QVDEV_API int qvdevGetMemoryUsage(qvdevMemoryUsage_t *info, int dev);
/* As qvdevGetMemoryUsage, without the channels. No version check: the record has no
 * version word. */
QVDEV_API int qvdevGetMemoryUsageV2(qvdevMemoryUsageV2_t *info, int dev);
/* The memory of the operating system on the card's own processor, in MiB.
 * QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetArmOsMemoryUsage(qvdevArmOsMemoryUsage_t *info, int dev);
/* The same as qvdevGetArmOsMemoryUsage. */
QVDEV_API int qvdevGetDeviceOsMemoryUsage(qvdevArmOsMemoryUsage_t *info, int dev);
/* The fast-allocation pool, in driver units. QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetFastAlloc(qvdevFastAlloc_t *info, int dev);

/* ECC, parity and die-to-die CRC errors; counters are the driver's. */

typedef struct qvdevECCInfo_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t singleBitErrors; /* errors */
  uint64_t multiBitErrors; /* errors */
  uint64_t singleMultiErrors; /* errors */
  uint64_t multiMultiErrors; /* errors */
  uint64_t correctedErrors; /* errors */
  uint64_t uncorrectedErrors; /* errors */
  uint64_t totalErrors; /* errors */
  uint64_t extErrors; /* errors; 0 when the driver's reply does not carry it */
} qvdevECCInfo_t;

/* An element of the error-entry lists of qvdevGetECCInfoEx. */
typedef struct eccErrorEntry {
  uint32_t entry_kind; /* 0, 1 or 2, driver coding */
  uint32_t entry_class; /* driver coding; counted by qvdevGetMemEccCounter only when 5 or less */
  uint64_t entry_info; /* driver coding */
  uint64_t entry_count; /* errors */
} eccErrorEntry;

/* The caller sets each list's room (entries) and address (an eccErrorEntry array,
 * or 0) before the call; the driver writes at most that many entries and reports
 * its own count, which may be larger. The second list's fields and the two further
 * counters keep what the caller set when the driver's reply does not carry them. */
typedef struct qvdevECCInfoEx_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t entryList1Count; /* entries */
  uint64_t entryList1; /* address */
  uint64_t correctedErrors; /* errors */
  uint64_t uncorrectedErrors; /* errors */
  uint64_t extCounter1; /* errors */
  uint64_t extCounter2; /* errors */
  uint64_t entryList2Count; /* entries */
  uint64_t entryList2; /* address */
} qvdevECCInfoEx_t;

/* Record version 6 or more. The first list's sums are 32-bit and wrap. */
typedef struct qvdevMemEccCounter_t {
  uint32_t version;
  uint32_t entryList1Sum0; /* errors */
  uint32_t entryList1Sum1; /* errors */
  uint32_t entryList1Sum2; /* errors */
  uint32_t correctedErrors; /* errors */
  uint32_t uncorrectedErrors; /* errors */
  uint64_t extCounter1; /* errors */
  uint64_t extCounter2; /* errors */
  uint64_t entryList2Sum0; /* errors */
  uint64_t entryList2Sum1; /* errors */
  uint64_t entryList2Sum2; /* errors */
  uint8_t reserved[96];
} qvdevMemEccCounter_t;

typedef struct qvdevCRCInfo_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t die2dieCrcErrors; /* errors */
  uint64_t die2dieCrcErrorOverflow; /* driver coding */
} qvdevCRCInfo_t;

typedef struct qvdevParityError_t {
  uint32_t version;
  uint32_t parityErrorCount; /* errors */
} qvdevParityError_t;

typedef struct qvdevEccMode_t {
  uint32_t version;
  uint32_t mode; /* driver coding */
} qvdevEccMode_t;

/* Memory errors and the ECC mode, asked of the driver. */

/* The ECC error counters. On a PXU-H20, PXU-H10, PXU-D20 or PXU-D10 without inline ECC,
 * QVDEV_ERROR_NOT_SUPPORTED, and the whole record is zeroed, its version word too. */
QVDEV_API int qvdevGetECCInfo(qvdevECCInfo_t *info, int dev);
/* The ECC counters with the driver's two lists of error entries, written into the
 * caller's arrays (see qvdevECCInfoEx_t). QVDEV_ERROR_NOT_SUPPORTED but on the PXU-D
 * family (QVDEV_CARD_TYPE_PXU_D30, _D25, _D20, _D10). */
QVDEV_API int qvdevGetECCInfoEx(qvdevECCInfoEx_t *info, int dev);
/* The totals of the error entries by kind, with the ECC counters. Record version 6 or
 * more, else QVDEV_ERROR_UNSUPPORTED_API_VERSION; QVDEV_ERROR_NOT_SUPPORTED but on the
 * PXU-D family; QVDEV_ERROR_MALLOC when the entries the driver reports do not fit in
 * memory. The record is zeroed but for its version word before the driver is asked, so
 * a failure leaves it so. */
QVDEV_API int qvdevGetMemEccCounter(qvdevMemEccCounter_t *info, int dev);
/* The parity error count. A driver code of its own is a failure too. */
QVDEV_API int qvdevGetParityError(qvdevParityError_t *info, int dev);
/* The die-to-die CRC error counters. QVDEV_ERROR_NOT_SUPPORTED but on "PXU-H20" and
 * "PXU-H10" models (and longer names that begin so), and for an instance. */
QVDEV_API int qvdevGetCRCInfo(qvdevCRCInfo_t *info, int dev);
/* The current ECC mode into `first`, the pending one into `second`; only their `mode`
 * words are written, and only the first record's version is tested.
 * QVDEV_ERROR_NOT_SUPPORTED but on QVDEV_CARD_TYPE_PXU_D20 and _PXU_D10, and when the
 * driver does not serve the mode. A driver code of its own is a failure too. */
QVDEV_API int qvdevGetEccMode(qvdevEccMode_t *first, qvdevEccMode_t *second, int dev);
/* Sets the ECC mode; as qvdevGetEccMode for its results. */
QVDEV_API int qvdevSetEccMode(qvdevEccMode_t *mode, int dev);
/* The same as qvdevSetEccMode. */
QVDEV_API int qvdevInternalSetEccMode(qvdevEccMode_t *mode, int dev);

/* Retired pages, remapped rows, address swaps and repair status; words are the
 * driver's, in its order. */

typedef struct qvdevRetiredPagesStatus_t {
  uint32_t version;
  uint32_t status[2]; /* driver coding */
} qvdevRetiredPagesStatus_t;

typedef struct qvdevRetiredPages_t {
  uint32_t version;
  uint32_t cause; /* 0 or 1, driver coding */
  uint32_t pageCount; /* pages, at most 512 */
  uint8_t pad0[4];
  uint64_t pageAddress[512]; /* driver units */
} qvdevRetiredPages_t;

typedef struct qvdevRetiredPagesOperation_t {
  uint32_t version;
  uint32_t operation; /* driver coding */
} qvdevRetiredPagesOperation_t;

typedef struct qvdevRemappedRows_t {
  uint32_t version;
  uint32_t rowCounters[4]; /* rows, driver counts */
} qvdevRemappedRows_t;

/* The next three need record version 6 or more. */
typedef struct qvdevRemappedRowsV2_t {
  uint32_t version;
  uint32_t rowCounters[5]; /* rows, driver counts */
} qvdevRemappedRowsV2_t;

typedef struct qvdevAddressSwaps_t {
  uint32_t version;
  uint32_t swapCounters[5]; /* swaps, driver counts */
} qvdevAddressSwaps_t;

/* Each flag is 1 when the driver's matching repair word is non-zero. */
typedef struct qvdevRepairStatus_t {
  uint32_t version;
  uint8_t repairFlags[3]; /* 0 or 1 */
  uint8_t pad0;
} qvdevRepairStatus_t;

/* Retired pages, remapped rows, address swaps and repair status, asked of the
 * driver. */

/* The addresses of the pages retired for `cause` (0 or 1, else
 * QVDEV_ERROR_INVALID_ARGUMENT), at most 512. `pageAddress` is zeroed before the driver
 * is asked, so a failure leaves it so. */
QVDEV_API int qvdevGetRetiredPages(qvdevRetiredPages_t *info, int dev);
QVDEV_API int qvdevGetRetiredPagesStatus(qvdevRetiredPagesStatus_t *info, int dev);
/* The retired-pages operation value. */
QVDEV_API int qvdevGetRetiredPagesOperation(qvdevRetiredPagesOperation_t *info, int dev);
QVDEV_API int qvdevGetRemappedRows(qvdevRemappedRows_t *info, int dev);
/* The next three: record version 6 or more, else QVDEV_ERROR_UNSUPPORTED_API_VERSION; a
 * driver code of its own is a failure too. */
QVDEV_API int qvdevGetRemappedRowsV2(qvdevRemappedRowsV2_t *info, int dev);
QVDEV_API int qvdevGetRepairStatus(qvdevRepairStatus_t *info, int dev);
QVDEV_API int qvdevGetAddressSwaps(qvdevAddressSwaps_t *info, int dev);

/* ==== XID errors and events =================================================== */

typedef enum {
  QVDEV_XID_NO_ERROR = 0,
  QVDEV_XID_SW_NOTIFY_ERROR = 1,
  QVDEV_XID_MCU_ERROR = 2,
  QVDEV_XID_ECC_ERROR = 3,
  QVDEV_XID_RPC_ERROR = 4,
  QVDEV_XID_ILLEGAL_ACCESS_ERROR = 5,
  QVDEV_XID_CRC_ERROR = 6,
  QVDEV_XID_PXULINK_ERROR = 7,
  QVDEV_XID_HBM_ERROR = 8,
  QVDEV_XID_OVER_TEMP_ERROR = 9,
  QVDEV_XID_PREV_HALT_ERROR = 10,
  QVDEV_XID_PCIE_REPLAY_ERROR = 11,
  QVDEV_XID_HEARTBEAT_ERROR = 12,
  QVDEV_XID_PAGE_RETIREMENT_ERROR = 13,
  QVDEV_XID_FALLEN_OFF_ERROR = 14,
  QVDEV_XID_DBE_ECC_ERROR = 15,
  QVDEV_XID_PCIE_DMA_ERROR = 16,
  QVDEV_XID_STOPPED_PROCESSING_ERROR = 17,
  QVDEV_XID_SMMU_ERROR = 18,
  QVDEV_XID_PXULINK_REPLAY_ERROR = 19,
  QVDEV_XID_IPU_RESET_ERROR = 20,
  QVDEV_XID_PCIE_LINK_ERR = 21,
  QVDEV_XID_PCIE_CTX_ERR = 22,
  QVDEV_XID_NOC_BUS_ERR = 23,
  QVDEV_XID_DEV_SYS_0_ERR = 24,
  QVDEV_XID_PAGE_ADDRESS_RESOURCE_EXCEEDED_ERR = 25,
  QVDEV_XID_PAGE_RETIREMENT_RESOURCE_EXCEEDED_ERR = 26,
  XID_PXULINK_CDR_LOSS = 27,
  XID_PXULINK_FATAL_ERR_HIGH_FREQ_LOCAL_FAULT = 28,
  XID_PXULINK_FATAL_ERR_HIGH_FREQ_REMOTE_FAULT = 29,
  XID_PXULINK_FATAL_ERR_LOCAL_FAULT = 30,
  XID_PXULINK_FATAL_ERR_REMOTE_FAULT = 31
} qvdevXidEnum_t;

/* XID errors, per kind (qvdevXidEnum_t): status words, the driver's lists and
 * counters. */

/* 1 for every kind, 0 for a kind the driver lists as cleared. */
typedef struct qvdevXidStatus_t {
  uint32_t version;
  uint32_t xidStatus[32]; /* 0 or 1, indexed by qvdevXidEnum_t */
} qvdevXidStatus_t;

/* Read only. `newStatus` 1 sets the status of the kinds to 1, any other value to 0. */
typedef struct qvdevSetXidStatus_t {
  uint32_t version;
  uint32_t allKinds; /* non-zero: every kind, `xidKind` not read */
  uint32_t xidKind; /* a qvdevXidEnum_t */
  uint32_t newStatus; /* 1, or 0 for any other value */
} qvdevSetXidStatus_t;

/* Read only. */
typedef struct qvdevClearXidError_t {
  uint32_t version;
  uint32_t allKinds; /* non-zero: every kind, `xidKind` not read */
  uint32_t xidKind; /* a qvdevXidEnum_t */
} qvdevClearXidError_t;

/* The driver's value and list, copied as they came. `xidCount` is the number of
 * entries the driver reports, which may exceed the 32 that `xidList` holds. */
typedef struct qvdevXidError_t {
  uint32_t version;
  uint32_t xidValue; /* driver coding */
  uint32_t xidCount; /* entries */
  uint32_t xidList[32]; /* driver coding */
} qvdevXidError_t;

/* Indexed by kind; the counters include the errors injected through this library. */
typedef struct qvdevXidErrorV2_t {
  uint32_t version;
  uint8_t reserved0[4];
  uint64_t xidSupported[32]; /* 0 or 1, indexed by qvdevXidEnum_t */
  uint64_t xidCounter[32]; /* errors, indexed by qvdevXidEnum_t */
} qvdevXidErrorV2_t;

/* XID errors, asked of the driver. */
/* The status words are set to 1 once the driver is found to serve XID errors, so a
 * request that then fails leaves them all 1. */
QVDEV_API int qvdevGetXidStatus(qvdevXidStatus_t *status, int dev);
/* Sets the status of one kind or of all; QVDEV_ERROR_INVALID_ARGUMENT for a kind above
 * 31 without `allKinds`. A driver code of its own is a failure too. */
QVDEV_API int qvdevSetXidStatus(qvdevSetXidStatus_t *status, int dev);
/* Clears the driver's errors of one kind or of all (QVDEV_ERROR_INVALID_ARGUMENT as for
 * qvdevSetXidStatus), and once the driver accepted it, the errors injected for them
 * through this library. */
QVDEV_API int qvdevClearXidError(qvdevClearXidError_t *clear, int dev);
/* The driver's XID value and list. `xidList` is zeroed first; when the second of
 * the two requests fails, `xidCount` and `xidList` hold the first one's answer. */
QVDEV_API int qvdevGetXidError(qvdevXidError_t *error, int dev);
/* Supported flags and counters of every kind, the counters with the injected errors
 * added. The arrays are zeroed first. When QVDEV_IGNORE_XIDV2_DRIVER_CHECK is set,
 * even to an empty value, the driver is not asked: every kind counts as supported
 * and the counters hold the injected errors alone. Handle first. */
QVDEV_API int qvdevGetXidErrorV2(qvdevXidErrorV2_t *error, int dev);
/* Counts one error of kind 0 to 31 (QVDEV_ERROR_INVALID_ARGUMENT otherwise) for the
 * device, as if it had happened; only qvdevGetXidErrorV2 shows it, and the counts start
 * again from 0 after a rediscovery or the last release. Nothing is sent to the driver.
 * No version check. */
QVDEV_API int qvdevInjectXidError(int kind, int dev);

/* Device configurations and events. No version word: the driver's event reply
 * words are relayed as they came. */
typedef struct qvdevEventData_t {
  uint32_t reserved0;
  uint32_t deviceHandle; /* the device or instance handle registered */
  uint64_t data; /* driver coding */
  uint64_t type; /* 1 << the event type of the registration (QVDEV_EVENT_TYPE_MASK_XID_ERROR) */
  uint64_t auxData; /* driver coding */
  uint8_t reserved1[72];
} qvdevEventData_t;

/* Event types are numbers 0 to 63; bit n of a type mask stands for type n. Only type
 * 0, XID error events, exists. */
typedef uint32_t qvdevEventTypeEnum_t;
#define QVDEV_EVENT_TYPE_XID_ERROR 0u
#define QVDEV_EVENT_TYPE_MASK_XID_ERROR (1ull << QVDEV_EVENT_TYPE_XID_ERROR)

/* What qvdevEventWait returns when no event came within its time-out. It is no
 * qvdevResultEnum_t code: qvdevGetErrorString answers "QVDev_ERROR not found!" for
 * it. */
#define QVDEV_EVENT_WAIT_TIMEOUT 17

/* Events. An event handle watches the devices registered on it; qvdevEventWait hands
 * out their events one per call. A handle lives from qvdevEventHandleCreate to
 * qvdevEventHandleDestroy, across releases and rediscoveries, in the process that
 * created it; a handle not created or already destroyed gives
 * QVDEV_ERROR_INVALID_ARGUMENT, and so does, in a forked child, a handle that the
 * parent created, to all but qvdevEventHandleDestroy ("Threads and fork"). One thread
 * at a time waits on a handle (others wait for it); registrations may change from
 * other threads meanwhile. */
/* A new event handle in *handle. QVDEV_ERROR_UNKNOWN when the system cannot give it its
 * descriptors. */
QVDEV_API int qvdevEventHandleCreate(void **handle);
/* Makes the registrations of `dev` on the handle follow `typeMask`: bit 0 set
 * (QVDEV_EVENT_TYPE_MASK_XID_ERROR) registers the device for XID error events
 * (QVDEV_ERROR_DUPLICATE when the driver already holds such a registration), bit 0
 * clear removes its registration; other bits are ignored. QVDEV_ERROR_INVALID_ARGUMENT
 * when there is nothing to register or remove, QVDEV_ERROR_UNKNOWN when the system
 * refuses an event descriptor. Checks the start, the handle `dev`
 * (QVDEV_ERROR_INVALID_DEVICE_ID), then the event handle
 * (QVDEV_ERROR_INVALID_ARGUMENT). */
QVDEV_API int qvdevRegisterEvents(void *handle, uint64_t typeMask, int dev);
/* One event of a registered device in *event (zeroed first), waiting up to timeoutMs
 * milliseconds (-1: without limit, 0: not at all). QVDEV_EVENT_WAIT_TIMEOUT on
 * time-out; QVDEV_ERROR_INVALID_ARGUMENT when the wait fails, when a signalled device
 * had no event to give, or when the handle is destroyed meanwhile;
 * QVDEV_ERROR_UNINITIALIZED when the last qvdevRelease runs meanwhile;
 * QVDEV_ERROR_INVALID_DEVICE_ID when the device went away in a rediscovery. A driver
 * failure to give the event is returned after the device's registration with the driver
 * is ended. */
QVDEV_API int qvdevEventWait(void *handle, qvdevEventData_t *event, int timeoutMs);
/* Removes every registration of the handle and frees it; a waiter still blocked on it
 * returns QVDEV_ERROR_INVALID_ARGUMENT. In a forked child, a handle that the parent
 * created is only freed, with the child's descriptors: its registrations and its
 * waiters are the parent's and stay. QVDEV_ERROR_UNINITIALIZED before the start and
 * after the last release (the handle then stays valid for a later destroy). */
QVDEV_API int qvdevEventHandleDestroy(void *handle);
/* The event types the device's driver can deliver: QVDEV_EVENT_TYPE_MASK_XID_ERROR,
 * or QVDEV_ERROR_NOT_SUPPORTED for a driver too old for
 * events (*typeMask then untouched). The handle must name a device or instance the
 * library knows: no range test and no rediscovery. No version check. */
QVDEV_API int qvdevGetSupportedEventTypes(uint64_t *typeMask, int dev);
/* Asks the driver to raise an error event with `value`, passed on whole. No version
 * check. */
QVDEV_API int qvdevInjectEventError(uint64_t value, int dev);

/* Device configurations: numbered values whose meaning is the driver's. No version
 * check; a driver code of its own is a failure too. */
/* Sets configuration configId to value. */
QVDEV_API int qvdevDeviceSetConfigs(uint64_t value, uint32_t configId, int dev);
/* Reads configuration configId. Handle first. */
QVDEV_API int qvdevDeviceGetConfigs(uint64_t *value, uint32_t configId, int dev);
/* Asks the driver to activate every configuration. */
QVDEV_API int qvdevDeviceActiveConfigs(int dev);
/* Asks the driver to reset every configuration. */
QVDEV_API int qvdevDeviceResetConfigs(int dev);

/* ==== Power and thermal ======================================================= */

/* Power, thermal and clocks. Values are the driver's, in its units; a `_decimal`
 * field is the decimal part of the field named before it. */

/* A field that the driver's reply stops before is 0. */
typedef struct qvdevPowerInfo_t {
  uint32_t version;
  uint32_t power_usage; /* driver units */
  uint32_t max_power; /* driver units */
  uint32_t power_usage_decimal; /* fraction of power_usage */
  uint32_t machine_power; /* driver units */
  uint32_t max_power_decimal; /* fraction of max_power */
  uint16_t tdp; /* driver units */
  uint16_t instantaneous_power; /* driver units */
  uint16_t instantaneous_power_decimal; /* fraction of instantaneous_power */
  uint8_t pad0[2];
} qvdevPowerInfo_t;

/* The device's own power; `machine_power` is always 0. */
typedef struct qvdevDevicePower_t {
  uint32_t version;
  uint32_t power_usage; /* driver units */
  uint32_t max_power; /* driver units */
  uint32_t power_usage_decimal; /* fraction of power_usage */
  uint32_t machine_power; /* always 0 */
  uint32_t max_power_decimal; /* fraction of max_power */
  uint16_t tdp; /* driver units */
  uint16_t instantaneous_power; /* driver units */
  uint16_t instantaneous_power_decimal; /* fraction of instantaneous_power */
  uint8_t pad0[2];
} qvdevDevicePower_t;

/* No version word. */
typedef struct qvdevPowerInfoV2_t {
  uint32_t power_usage; /* driver units */
  uint32_t max_power; /* driver units */
  uint32_t machine_power; /* driver units */
  uint16_t tdp; /* driver units */
  uint16_t instantaneous_power; /* driver units */
  uint16_t maxpower; /* driver units */
  uint8_t pad0[2];
} qvdevPowerInfoV2_t;

/* The power-cap range: from min_power_cap.min_power_cap_decimal up to
 * tdp.max_power_cap_decimal. */
typedef struct qvdevPowerManagementLimitationRange_t {
  uint32_t version;
  uint16_t min_power_cap; /* driver units */
  uint16_t min_power_cap_decimal; /* fraction of min_power_cap */
  uint16_t tdp; /* driver units */
  uint16_t max_power_cap_decimal; /* fraction of tdp */
} qvdevPowerManagementLimitationRange_t;

typedef struct qvdevPowerManagementDefaultLimitation_t {
  uint32_t version;
  uint16_t tdp; /* driver units */
  uint16_t max_power_cap_decimal; /* fraction of tdp */
} qvdevPowerManagementDefaultLimitation_t;

/* A temperature the device does not report holds -100. Which fields a card
 * fills depends on its type. */

typedef struct qvdevTemperatureInfo_t {
  uint32_t version;
  int32_t primary; /* driver units */
  int32_t group[20]; /* driver units */
  int32_t memory_die[8]; /* driver units */
  int32_t other[7]; /* driver units */
  uint8_t reserved0[4];
} qvdevTemperatureInfo_t;

typedef struct qvdevDeviceTemperature_t {
  uint32_t version;
  int32_t primary; /* driver units */
  int32_t group[20]; /* driver units */
  int32_t memory_die[8]; /* driver units */
  int32_t other[7]; /* driver units */
  uint8_t reserved0[4];
} qvdevDeviceTemperature_t;

typedef struct qvdevFanSpeedInfo_t {
  uint32_t version;
  uint32_t fan_speed; /* driver units */
  uint32_t fan_count; /* fans: entries of fan_speeds that are not 0 */
  int32_t fan_speeds[28]; /* driver units */
} qvdevFanSpeedInfo_t;

/* No version word. Tenths of the driver's unit in entries 0, 1 and 3; 0xFFFF
 * marks an entry without a value. */
typedef struct qvdevVoltageInfo_t {
  uint16_t voltage[20]; /* tenths of driver units in entries 0, 1 and 3, else driver units */
} qvdevVoltageInfo_t;

/* No version word; -1 marks a value the device does not report. */
typedef struct qvdevCurrentInfo_t {
  int32_t ipuCoreCurrent; /* driver units */
  int32_t socCurrent; /* driver units */
  int32_t hbmCurrent; /* driver units */
  int32_t reserved[16];
} qvdevCurrentInfo_t;

typedef struct qvdevMemoryDieCount_t {
  uint32_t version;
  uint32_t die_count; /* dies */
} qvdevMemoryDieCount_t;

typedef struct qvdevOverTemperatureInfo_t {
  uint32_t version;
  uint32_t over_temp_poweroff_times; /* times */
  uint32_t over_temp_underclock_times; /* times */
  int16_t over_temp_poweroff_temp; /* driver units of temperature */
  int16_t over_temp_underclock_temp; /* driver units of temperature */
} qvdevOverTemperatureInfo_t;

typedef enum {
  QVDEV_PERF_LIMIT_TDP = 0,
  QVDEV_PERF_LIMIT_POWER_CAPPING = 1,
  QVDEV_PERF_LIMIT_FREQ_LIMIT = 2,
  QVDEV_PERF_LIMIT_FREQ_LOCK = 3,
  QVDEV_PERF_LIMIT_POWER_BRAKE = 4,
  QVDEV_PERF_LIMIT_OVERTEMP_UNDERCLOCKING = 5
} qvdevPerfLimitEnum_t;

typedef struct qvdevPerformanceThrottleReason_t {
  uint32_t version;
  uint32_t value[6]; /* driver coding, indexed by qvdevPerfLimitEnum_t */
} qvdevPerformanceThrottleReason_t;

/* Power, thermal, throttle and clocks, asked of the driver on every call; values
 * are in the driver's units. A field that the driver's reply does not reach is 0
 * unless a comment says otherwise. */

/* The power values of the card. */
QVDEV_API int qvdevGetPowerInfo(qvdevPowerInfo_t *info, int dev);
/* The same values in a record without a version word; no version check. */
QVDEV_API int qvdevGetPowerInfoV2(qvdevPowerInfoV2_t *info, int dev);
/* The device's own power; `machine_power` is always 0. */
QVDEV_API int qvdevGetDevicePower(qvdevDevicePower_t *info, int dev);
/* The power-cap range. QVDEV_ERROR_NOT_SUPPORTED for an instance, and when the driver
 * does not report the range; the record is then left as it was. */
QVDEV_API int qvdevInternalGetPowerCapRange(qvdevPowerManagementLimitationRange_t *range, int dev);
/* The power-cap range. Once the checks pass, the fields behind the version word are
 * written whatever the result: all 0 after a failure (QVDEV_ERROR_NOT_SUPPORTED as for
 * qvdevInternalGetPowerCapRange). */
QVDEV_API int qvdevGetPowerManagementLimit(qvdevPowerManagementLimitationRange_t *limit, int dev);
/* The same as qvdevGetPowerManagementLimit. */
QVDEV_API int qvdevGetPowerManagementLimitationRange(qvdevPowerManagementLimitationRange_t *range, int dev);
/* The upper end of the power-cap range. Once the checks pass, the four bytes behind
 * the version word are written whatever the result: 0 after a failure. */
QVDEV_API int qvdevGetPowerManagementDefaultLimitation(qvdevPowerManagementDefaultLimitation_t *limit, int dev);
/* The card's temperatures, placed by card type. Once the driver has the feature, every
 * value is set to -100 before it is asked, so a value the card does not report, and
 * every value after a failed request, holds -100. qvdevGetDeviceTemperature reads the
 * device's own sensors. */
QVDEV_API int qvdevGetTemperatureInfo(qvdevTemperatureInfo_t *info, int dev);
QVDEV_API int qvdevGetDeviceTemperature(qvdevDeviceTemperature_t *info, int dev);
/* The fan speed and up to 28 fan values. */
QVDEV_API int qvdevGetFanSpeedInfo(qvdevFanSpeedInfo_t *info, int dev);
/* Voltages, in a record without a version word; no version check. Every entry is set to
 * 0xFFFF first, before any check but the pointer's. QVDEV_ERROR_NOT_SUPPORTED for an
 * instance and when the driver's reply does not carry voltages. */
QVDEV_API int qvdevGetVoltageInfo(qvdevVoltageInfo_t *info, int dev);
/* Currents, in a record without a version word; no version check. Every value is set to
 * -1 first, before any check but the pointer's. QVDEV_ERROR_NOT_SUPPORTED for an
 * instance and when the driver's reply does not carry currents. */
QVDEV_API int qvdevGetCurrentInfo(qvdevCurrentInfo_t *info, int dev);
/* The number of memory dies. QVDEV_ERROR_NOT_SUPPORTED but on card types 20 (PXU-B30) and 21. */
QVDEV_API int qvdevGetMemoryDieCount(qvdevMemoryDieCount_t *count, int dev);
/* The over-temperature counters and throttle reasons. QVDEV_ERROR_NOT_SUPPORTED but on
 * the PXU-D family, for an instance, and when the driver's reply does not carry them. */
QVDEV_API int qvdevGetOverTemperatureInfo(qvdevOverTemperatureInfo_t *info, int dev);
QVDEV_API int qvdevGetPerformanceThrottleReason(qvdevPerformanceThrottleReason_t *reason, int dev);

/* ==== Clocks ================================================================== */

/* One 64-bit value as the driver's bytes, unaligned. */
typedef struct qvdevAdjustFrequencyInfo_t {
  uint32_t version;
  uint8_t adjust_frequency[8]; /* driver units, one 64-bit value as the driver's bytes, unaligned */
} qvdevAdjustFrequencyInfo_t;

typedef struct qvdevFrequencyInfo_t {
  uint32_t version;
  uint32_t ipu_freq; /* driver units */
  uint32_t ddr_freq; /* driver units */
  uint8_t ipu_overtemp_dfs_flag; /* driver coding */
  uint8_t ipu_fast_dfs_flag; /* driver coding */
  uint16_t freq_count;    /* valid entries of freq_list */
  /* Driver units; entries past freq_count are left as the caller had them. */
  uint16_t freq_list[20];
  uint32_t aux_freq; /* driver units */
  uint32_t min_ipu_freq; /* driver units */
  uint32_t max_ipu_freq; /* driver units */
} qvdevFrequencyInfo_t;

typedef struct qvdevPXUFrequencyRange_t {
  uint32_t version;
  uint32_t min_ipu_freq; /* driver units */
  uint32_t max_ipu_freq; /* driver units */
} qvdevPXUFrequencyRange_t;

typedef struct qvdevPXUFrequencyStatus_t {
  uint32_t version;
  uint8_t lock_status; /* driver coding */
  uint8_t pad0[3];
} qvdevPXUFrequencyStatus_t;

/* One entry of the supported-frequency list. */
typedef struct qvdevSupportedIpuFrequency_t {
  uint32_t version;
  uint32_t freq; /* driver units */
} qvdevSupportedIpuFrequency_t;

/* The adjust-frequency value. QVDEV_ERROR_NOT_SUPPORTED but on the PXU-D family (other
 * types but PXV-F10 and PXV-F20 get it after the driver was asked), and for an
 * instance. When the driver's reply does not carry the value, 0 with the record left as
 * it was. */
QVDEV_API int qvdevGetAdjustFrequencyInfo(qvdevAdjustFrequencyInfo_t *info, int dev);
/* The clocks, their range and, on the PXU-D family, the supported frequencies; other
 * types leave `freq_count` and `freq_list` as they were. QVDEV_ERROR_NOT_SUPPORTED for
 * an instance, and on PXV-F10 and PXV-F20 unless the environment variable
 * QVDEV_DEBUG_SKIP_FREQUENCY_CHECK is set (to anything). When the request for the
 * frequency list fails, its result comes back with the clocks already written. */
QVDEV_API int qvdevGetFrequencyInfo(qvdevFrequencyInfo_t *info, int dev);
/* The lowest and highest IPU clock. QVDEV_ERROR_NOT_SUPPORTED for an instance, on
 * PXV-F10 and PXV-F20, and when the driver's reply does not carry the range. */
QVDEV_API int qvdevInternalGetPXUFrequencyRange(qvdevPXUFrequencyRange_t *range, int dev);
/* The frequency-lock status. No version check. */
QVDEV_API int qvdevGetPXUFrequencyStatus(qvdevPXUFrequencyStatus_t *status, int dev);
/* Unlocks the frequency. */
QVDEV_API int qvdevUnlockPXUFrequency(int dev);
/* The applications clock (driver units); clock type 0 is the only one, any other gives
 * QVDEV_ERROR_INVALID_ARGUMENT once the driver has answered. QVDEV_ERROR_NOT_SUPPORTED
 * but on PXU-H20, PXU-H10 and the PXU-D family, and for an instance. */
QVDEV_API int qvdevGetApplicationsClock(uint32_t clockType, uint32_t *clock, int dev);

/* The supported IPU frequencies: answers QVDEV_ERROR_NOT_SUPPORTED once the checks pass
 * on this card family. Checks the list before the count, and the version word of the
 * first list entry before the handle. */
QVDEV_API int qvdevGetSupportedIpuFrequency(uint32_t *count, qvdevSupportedIpuFrequency_t *list, int dev);

/* ==== Utilisation and processes =============================================== */

/* Utilisation of cores, the device CPU and codecs, as the driver reports it. */

typedef struct qvdevDeviceUtilizationInfo_t {
  uint32_t version;
  uint32_t chip_util; /* driver units */
  uint32_t core_util[80]; /* driver units */
} qvdevDeviceUtilizationInfo_t;

typedef struct qvdevTinyCoreUtilization_t {
  uint32_t version;
  uint32_t tinycore_num; /* cores, as reported, also above 10 */
  uint32_t tinycore_util[10]; /* driver units */
} qvdevTinyCoreUtilization_t;

typedef struct qvdevDeviceCPUUtilization_t {
  uint32_t version;
  uint16_t chip_util; /* driver units */
  uint8_t core_num; /* cores */
  uint8_t core_util[80]; /* driver units */
  uint8_t pad0;
} qvdevDeviceCPUUtilization_t;

/* core_detail[i]: the driver's 7-byte entry of CPU core i, then 57 zero bytes. */
typedef struct qvdevDeviceCPUUtilizationV2_t {
  uint32_t version;
  uint16_t chip_util; /* driver units */
  uint8_t core_num; /* cores */
  uint8_t core_util[32]; /* driver units */
  uint8_t core_detail[32][64]; /* driver coding */
  uint8_t pad0;
} qvdevDeviceCPUUtilizationV2_t;

typedef struct qvdevDeviceCPUSamplingInterval_t {
  uint32_t version;
  /* Driver units; a set takes 10 to 10000; the driver's unit; a set takes 10 to 10000. */
  uint32_t timer;
} qvdevDeviceCPUSamplingInterval_t;

typedef struct qvdevImageCodecUtilization_t {
  uint32_t version;
  uint32_t count; /* cores, as the driver reports it */
  uint32_t codec_util[20]; /* percent, at most 100 */
} qvdevImageCodecUtilization_t;

typedef struct qvdevScalerUtilization_t {
  uint32_t version;
  uint32_t count; /* cores, as the driver reports it */
  uint32_t codec_util[20]; /* percent, at most 100 */
} qvdevScalerUtilization_t;

typedef struct qvdevVideoCodecUtilization_t {
  uint32_t version;
  uint32_t count; /* cores, as the driver reports it */
  uint32_t codec_util[20]; /* percent, at most 100 */
  uint32_t encoder_count; /* cores */
  uint32_t encoder_util[20]; /* percent, at most 100 */
  uint32_t decoder_count; /* cores */
  uint32_t decoder_util[20]; /* percent, at most 100 */
} qvdevVideoCodecUtilization_t;

/* Utilisation of cores, codecs and the device CPU, as the driver reports it, whatever
 * length it says it filled. */
/* The chip and the 80 core values; a failed request leaves core_util at 0 and
 * chip_util as it was. */
QVDEV_API int qvdevGetDeviceUtilizationInfo(qvdevDeviceUtilizationInfo_t *util, int dev);
/* The 10 tiny-core values with the driver's count, also above 10; a failed request
 * leaves the values at 0 and the count as it was. */
QVDEV_API int qvdevGetTinyCoreUtilization(qvdevTinyCoreUtilization_t *util, int dev);
/* The video codec cores, split into decoders and encoders by card type (PXU-H20 and
 * PXU-H10 only for 6 or 12 cores; other types not listed report none). `count` is the
 * driver's, also above 20; at most 20 values are kept. QVDEV_ERROR_NOT_SUPPORTED for an
 * instance, before anything is asked. A failed request leaves the value lists at 0 and
 * the counts as they were. */
QVDEV_API int qvdevGetVideoCodecUtilization(qvdevVideoCodecUtilization_t *util, int dev);
/* The image codec cores; `count` as for the video codec. QVDEV_ERROR_NOT_SUPPORTED for
 * an instance. */
QVDEV_API int qvdevGetImageCodecUtilization(qvdevImageCodecUtilization_t *util, int dev);
/* The scaler cores; `count` as for the video codec. QVDEV_ERROR_NOT_SUPPORTED for an
 * instance. */
QVDEV_API int qvdevGetScalerUtilization(qvdevScalerUtilization_t *util, int dev);
/* The device CPU and the 80 per-core values; a failed request changes nothing. */
QVDEV_API int qvdevGetDeviceCPUUtilization(qvdevDeviceCPUUtilization_t *util, int dev);
/* The device CPU, 32 per-core values and their detail entries; the record is zeroed
 * but for its version word first, so a failed request leaves it so. */
QVDEV_API int qvdevGetDeviceCPUUtilizationV2(qvdevDeviceCPUUtilizationV2_t *util, int dev);
QVDEV_API int qvdevGetDeviceCPUSamplingInterval(qvdevDeviceCPUSamplingInterval_t *interval, int dev);
/* Sets the sampling interval: QVDEV_ERROR_INVALID_ARGUMENT outside 10 to 10000 (after
 * the feature check, so a device without it answers QVDEV_ERROR_NOT_SUPPORTED for any
 * value); a positive driver result fails too. */
QVDEV_API int qvdevSetDeviceCPUSamplingInterval(qvdevDeviceCPUSamplingInterval_t *interval, int dev);

/* Process lists: arrays of these, the version word read from the first element. */

typedef struct qvdevProcessInfo_t {
  uint32_t version;
  uint32_t pid; /* process id */
  uint64_t phy_memused; /* driver units, not converted to MiB */
  uint64_t virt_memused; /* driver units, not converted to MiB */
} qvdevProcessInfo_t;

typedef struct qvdevProcessUtilization_t {
  uint32_t version;
  uint32_t pid; /* process id */
  uint32_t util; /* driver units */
  uint32_t ext_util[3]; /* driver units */
  uint32_t mem_util; /* percent of the device's physical memory */
} qvdevProcessUtilization_t;

/* Process lists. *count is the room of the array in, the number of processes the driver
 * reports out (QVDEV_ERROR_INSUFFICIENT_SPACE when that is more than the room, with the
 * room filled); a room of 0 gives QVDEV_ERROR_INVALID_ARGUMENT. The version word is
 * that of the first element, never written, and the array is tested before the count. */
/* The processes with the device memory each holds, in driver units (not converted to
 * MiB as qvdevGetMemoryUsage converts the device's totals). It tests the version before
 * the handle. It asks qvdevGetSRIOVMode as a caller would, so that query's failure
 * stays in the caller's last error, also when the list succeeds. An instance that the
 * partition mask hides gets QVDEV_ERROR_NOT_SUPPORTED; in sPXU mode a device lists no
 * process (count 0, result 0). */
QVDEV_API int qvdevGetProcessInfo(uint32_t *count, qvdevProcessInfo_t *infos, int dev);
/* Per process its utilisation, three further values and its share of the device's
 * physical memory (0 when the device reports none). QVDEV_ERROR_NOT_SUPPORTED for an
 * instance and in SR-IOV mode. Once the first reply is in, *count holds the driver's
 * number and `pid` and `util` stay written whatever fails later; a process missing from
 * a later reply gets 0 in its fields. QVDEV_ERROR_MALLOC when no buffer for the
 * driver's number can be had. */
QVDEV_API int qvdevGetProcessUtilization(uint32_t *count, qvdevProcessUtilization_t *utils, int dev);

/* Peak operations per clock cycle and core. */

typedef enum {
  QVDEV_PEAK_INT4_TENSOR_PER_CYCLE_PER_CORE = 0,
  QVDEV_PEAK_INT8_TENSOR_PER_CYCLE_PER_CORE = 1,
  QVDEV_PEAK_INT16_TENSOR_PER_CYCLE_PER_CORE = 2,
  QVDEV_PEAK_FP16_TENSOR_PER_CYCLE_PER_CORE = 3,
  QVDEV_PEAK_BF16_TENSOR_PER_CYCLE_PER_CORE = 4,
  QVDEV_PEAK_FP32_TENSOR_PER_CYCLE_PER_CORE = 5,
  QVDEV_PEAK_FP16_VECTOR_PER_CYCLE_PER_CORE_SIMD = 6,
  QVDEV_PEAK_BF16_VECTOR_PER_CYCLE_PER_CORE_SIMD = 7,
  QVDEV_PEAK_FP32_VECTOR_PER_CYCLE_PER_CORE_SIMD = 8,
  QVDEV_PEAK_INT8_VECTOR_PER_CYCLE_PER_CORE_SIMD = 9,
  QVDEV_PEAK_INT16_VECTOR_PER_CYCLE_PER_CORE_SIMD = 10
} qvdevPeakEnum_t;

typedef struct qvdevDeviceMaxPerformance_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t peak_value[11]; /* operations per clock cycle and core, indexed by qvdevPeakEnum_t */
} qvdevDeviceMaxPerformance_t;

/* Peak operations per cycle and core, as the driver gives them; values the driver
 * does not fill come back 0. The version word and the four bytes after it are not
 * written. An instance asks with its own driver handle. */
QVDEV_API int qvdevGetDeviceMaxPerformance(qvdevDeviceMaxPerformance_t *perf, int dev);

/* ==== Setters ================================================================= */

/* The full power-limit record of qvdevInternalSetPower. In: version (feature check
 * and request heads), op (0 query, 1 set), limit, option, second_limit (its low 16
 * bits are sent). Out after success: limit is the power limit in force, reply the
 * driver's reply value, second_limit 0, and the lower end of the power-cap range. */
typedef struct qvdevSetPower_t {
  uint32_t version;
  uint32_t op; /* 0 query, 1 set */
  uint32_t limit; /* driver units */
  uint32_t option; /* driver coding */
  uint32_t reply; /* driver coding */
  uint32_t second_limit; /* driver units */
  uint32_t min_power_cap; /* driver units */
  uint32_t min_power_cap_decimal; /* fraction of min_power_cap */
} qvdevSetPower_t;

typedef struct qvdevPowerManagementLimitation_t {
  uint32_t version;
  uint16_t limit; /* driver units */
  uint16_t second_limit; /* driver units */
} qvdevPowerManagementLimitation_t;

/* Only the version word is read. */
typedef struct qvdevSetDefault_t {
  uint32_t version;
} qvdevSetDefault_t;

typedef struct qvdevSetFrequency_t {
  uint32_t version;
  int32_t freq; /* driver units */
  uint32_t freq_flag; /* driver coding; sent on the PXU-D family only */
} qvdevSetFrequency_t;

typedef struct qvdevSetIpuFrequency_t {
  uint32_t version;
  uint32_t min_freq; /* driver units */
  uint32_t freq; /* driver units */
} qvdevSetIpuFrequency_t;

/* The four qvdevInternalSet exports check initialisation, the record pointer and
 * the handle, but no record version, and store nothing in the last error. */

/* Queries (op 0) or sets (op 1) the power limit, then reads the limit in force back.
 * QVDEV_ERROR_NOT_SUPPORTED without the feature and on a device whose chip id is 1,
 * with no power-limit request; any non-zero driver result fails; a failed read-back
 * gives QVDEV_ERROR_UNKNOWN with only `reply` written. */
QVDEV_API int qvdevInternalSetPower(qvdevSetPower_t *power, int dev);
/* Undoes the frequency lock on the PXU-D family (the unlock's result);
 * QVDEV_ERROR_NOT_SUPPORTED on every other type. */
QVDEV_API int qvdevInternalSetDefault(qvdevSetDefault_t *setting, int dev);
/* Sets the clock. A PXS-E10 gets two requests: freq with flag 1, then, after a success,
 * freq capped at 1000 with flag 0; the PXU-D family sends the caller's freq_flag,
 * PXV-F10 and PXV-F20 answer QVDEV_ERROR_NOT_SUPPORTED, every other type sends flag 0.
 * Any non-zero driver result fails. */
QVDEV_API int qvdevInternalSetFrequency(qvdevSetFrequency_t *freq, int dev);
/* Sets the retired-pages operation value. QVDEV_ERROR_NOT_SUPPORTED without either
 * feature, and on PXU-H20 and PXU-D10 without inline ECC; QVDEV_ERROR_UNKNOWN when the
 * ECC read fails, whatever the cause. */
QVDEV_API int qvdevInternalSetRetiredPagesOperation(qvdevRetiredPagesOperation_t *info, int dev);
/* Sets an IPU clock from the device's supported list; checks the record version
 * and stores every failure. No device of this library provides the list:
 * QVDEV_ERROR_NOT_SUPPORTED. */
QVDEV_API int qvdevSetIpuFrequency(qvdevSetIpuFrequency_t *freq, int dev);
/* Sets the power limit: a query, then a set with limit and second_limit, through
 * qvdevInternalSetPower (each with its own checks). Checks the record version and
 * stores every failure. */
QVDEV_API int qvdevSetPowerManagementLimitation(qvdevPowerManagementLimitation_t *limit, int dev);
/* The power limit in force, through a query of qvdevInternalSetPower. The record is
 * written whatever the result once the checks pass: limit 0 after a failure before
 * the read-back; second_limit is always 0. Checks the record version and stores
 * every failure. */
QVDEV_API int qvdevGetPowerManagementLimitation(qvdevPowerManagementLimitation_t *limit, int dev);

/* ==== PXU-Link ports ========================================================== */

/* Port records. `version` is the record version that the caller sets (the
 * records of the card's own counters and the optical record have none); fields
 * hold the driver's or the card's values as they are, and pad bytes are never
 * written. */

typedef struct qvdevPXULinkVersion_t {
  uint32_t version;
  uint32_t major; /* version number */
  uint32_t minor; /* version number */
  uint32_t build; /* version number */
} qvdevPXULinkVersion_t;

typedef struct qvdevPXULinkStatus_t {
  uint32_t version;
  uint32_t state;        /* QVDEV_PXULINK_STATE_ENABLED: the port is enabled; else driver coding */
  uint32_t serdes_state; /* driver coding; 0 when the driver does not report it */
  uint32_t cable_state;  /* driver coding, written for record versions 6 and above only;
                            QVDEV_PXULINK_CABLE_STATE_UNREPORTED when not reported */
} qvdevPXULinkStatus_t;
#define QVDEV_PXULINK_STATE_ENABLED 1u
#define QVDEV_PXULINK_CABLE_STATE_UNREPORTED 2u

typedef struct qvdevPXULinkSpeedInfo_t {
  uint32_t version;
  float speed; /* the driver's value / 1000, in the unit of speed_fmt */
  uint32_t speed_fmt; /* driver coding */
} qvdevPXULinkSpeedInfo_t;

typedef struct qvdevPXULinkCapability_t {
  uint32_t version;
  uint32_t cap_p2p_tsf; /* driver coding */
  uint32_t cap_ilkn_fec; /* driver coding */
} qvdevPXULinkCapability_t;

/* The three error-packet counters are 0 when the driver does not report them;
 * ext_counter is written for record version 6 only, 0 where not reported. */
typedef struct qvdevPXULinkCounter_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t cntr_rd_byte; /* bytes */
  uint64_t cntr_rd_pkg; /* packets */
  uint64_t cntr_wr_byte; /* bytes */
  uint64_t cntr_wr_pkg; /* packets */
  uint64_t err_rpy; /* replays */
  uint64_t err_ftl; /* errors */
  uint64_t err_ecc_dbe; /* errors */
  uint64_t err_crc24; /* errors */
  uint64_t err_crc32; /* errors */
  uint64_t err_corr; /* errors */
  uint64_t err_uncorr; /* errors */
  uint64_t err_rd_err_pkg; /* packets */
  uint64_t err_wr_err_pkg; /* packets */
  uint64_t err_smmu; /* errors */
  uint64_t ext_counter[4]; /* driver units */
} qvdevPXULinkCounter_t;

typedef struct qvdevResetPXULinkCounter_t {
  uint32_t version;
  uint32_t selector; /* the counter to reset, 0 to 15, driver coding */
} qvdevResetPXULinkCounter_t;

/* mode: 0 (none), 2 or 3 (QVDEV_PXULINK_PORT_MODE_*); capability: which of them the
 * port supports (QVDEV_PXULINK_PORT_MODE_CAP_*). A set reads `mode` only. */
typedef struct qvdevPXULinkPortMode_t {
  uint32_t version;
  uint32_t mode;
  uint32_t capability;
} qvdevPXULinkPortMode_t;
#define QVDEV_PXULINK_PORT_MODE_NONE 0u
#define QVDEV_PXULINK_PORT_MODE_2 2u
#define QVDEV_PXULINK_PORT_MODE_3 3u
#define QVDEV_PXULINK_PORT_MODE_CAP_NONE 0u
#define QVDEV_PXULINK_PORT_MODE_CAP_BOTH 1u   /* modes 2 and 3 */
#define QVDEV_PXULINK_PORT_MODE_CAP_ONLY_2 2u
#define QVDEV_PXULINK_PORT_MODE_CAP_ONLY_3 3u

typedef struct qvdevPXULinkOverRoCECtrl_t {
  uint32_t version;
  uint32_t ctrl_id; /* which RoCE control of the port */
  uint32_t ctrl_value; /* driver coding */
} qvdevPXULinkOverRoCECtrl_t;

/* ip_version 4 or 6, 0 when the port has no valid entry. An IPv4 address is in
 * dotted form; an IPv6 one gives the empty text; another version the text "0". */
typedef struct qvdevPXULinkPortIP_t {
  uint32_t version;
  uint8_t ip_version; /* 4 or 6; 0: no valid entry */
  char ip[40];
  uint8_t pad0[3];
} qvdevPXULinkPortIP_t;

/* The peer at the far end of a port. ext_u32, ext_u16 and ext_bytes are written
 * for record versions 6 and above only (zeros when the driver does not fill them). */
typedef struct qvdevPXULinkRemoteInfo_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t mc_sn; /* the peer card's serial number */
  uint64_t ba_sn; /* the peer's second serial number */
  uint32_t slot_id; /* the peer's slot number */
  uint32_t port_id; /* the peer's port */
  uint8_t dev_ip[16]; /* address bytes, as dev_ip_version says */
  char uuid[37]; /* "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case */
  uint8_t pad1[3];
  uint32_t dev_ip_version; /* 4 or 6, driver coding */
  uint32_t is_ip_valid; /* 1: dev_ip holds an address */
  uint32_t type; /* connect type, driver coding (qvdevInternalCheckPXULinkConnectType tests 1) */
  uint8_t pad2[4];
  uint64_t remote_ext; /* 0 when the driver does not report it */
  uint32_t ext_u32; /* driver coding */
  uint16_t ext_u16; /* driver coding */
  uint8_t ext_bytes[256]; /* driver coding */
  uint8_t pad3[2];
} qvdevPXULinkRemoteInfo_t;

/* The peer serial numbers of every port of a device, index = port. */
typedef struct qvdevPXULinkDevSN_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t mc_sn[8]; /* serial numbers, indexed by port */
  uint64_t ba_sn[8]; /* second serial numbers, indexed by port */
} qvdevPXULinkDevSN_t;

/* The optical module of a port (no version word). Alarm flags
 * (QVDEV_OPTICAL_FLAG_*): 0 none, 1 high alarm, 2 low alarm, 3 high warning, 4 low
 * warning; the first of these that the module flags wins. Thresholds, in the unit
 * of their values: high alarm, low alarm, high warning, low warning. The three
 * vendor texts hold the module's bytes up to the first zero or unprintable byte (at
 * most 15), without trailing spaces, and are zero-terminated. module_index and
 * lane_group are the numbers of the port's module position ("3", or "2:1" for a
 * 4-lane port: lanes 0-3 of the module for group 1, 4-7 for group 2); the lane
 * arrays start at the port's first lane and hold lane_count lanes, at most 8.
 * tx_los and rx_los: one bit per lane of the port. An optical power or power
 * threshold is 0 where the module stores 0, that is reports no power (not minus
 * infinity); exactly 1 mW (0 dBm) reads the same. */
#define QVDEV_OPTICAL_FLAG_NONE 0u
#define QVDEV_OPTICAL_FLAG_HIGH_ALARM 1u
#define QVDEV_OPTICAL_FLAG_LOW_ALARM 2u
#define QVDEV_OPTICAL_FLAG_HIGH_WARNING 3u
#define QVDEV_OPTICAL_FLAG_LOW_WARNING 4u
typedef struct qvdevOpticalInfo_t {
  uint8_t module_index; /* the module number of the port */
  uint8_t lane_group; /* the lane group, 0: none */
  uint8_t present; /* non-zero: a module is plugged */
  char vendor_name[16];
  char vendor_pn[16];
  char vendor_sn[16];
  uint8_t vendor_oui[3]; /* the vendor's organisation id bytes */
  uint8_t identifier; /* the module's type code, as stored */
  uint8_t pad0;
  float wavelength;      /* nm */
  char date_code[8];     /* as stored, not terminated */
  float module_temperature; /* degrees C */
  uint32_t temperature_flag; /* a QVDEV_OPTICAL_FLAG_* */
  float temperature_threshold[4]; /* degrees C */
  float supply_voltage; /* V */
  uint32_t voltage_flag; /* a QVDEV_OPTICAL_FLAG_* */
  float voltage_threshold[4]; /* V */
  int32_t lane_count; /* lanes */
  float tx_power[8]; /* dBm per lane; 0: no power reported (or 1 mW) */
  uint32_t tx_power_flag[8]; /* QVDEV_OPTICAL_FLAG_* per lane */
  float tx_power_threshold[4]; /* dBm; 0: none reported (or 1 mW) */
  float tx_bias[8]; /* mA per lane */
  uint32_t tx_bias_flag[8]; /* QVDEV_OPTICAL_FLAG_* per lane */
  float tx_bias_threshold[4]; /* mA */
  float rx_power[8]; /* dBm per lane; 0: no power reported (or 1 mW) */
  uint32_t rx_power_flag[8]; /* QVDEV_OPTICAL_FLAG_* per lane */
  float rx_power_threshold[4]; /* dBm; 0: none reported (or 1 mW) */
  uint8_t tx_los; /* loss-of-signal bits, as stored */
  uint8_t rx_los; /* loss-of-signal bits, as stored */
  uint8_t reserved0[70]; /* zero */
} qvdevOpticalInfo_t;

/* status[i]: 1 when QSFP-DD cage i is in use. */
typedef struct qvdevQsfpddStatus_t {
  uint32_t version;
  uint32_t status[8]; /* 1: cage i is in use */
} qvdevQsfpddStatus_t;

/* Counters that the card's processor keeps (no version word), in the order the
 * card gives them. */
typedef struct qvdevPXULinkBasicCounter_t {
  uint64_t counter[6]; /* counts as the card gives them */
} qvdevPXULinkBasicCounter_t;

typedef struct qvdevPXULinkFlowCtrlCounter_t {
  uint64_t kind2Counter[9]; /* counts as the card gives them */
  uint64_t kind1Counter[9]; /* counts as the card gives them */
} qvdevPXULinkFlowCtrlCounter_t;

typedef struct qvdevPXULinkCongestionCtrlCounter_t {
  uint64_t counter[1]; /* counts as the card gives them */
} qvdevPXULinkCongestionCtrlCounter_t;

typedef struct qvdevPXULinkErrorCounter_t {
  uint64_t counter[5]; /* errors as the card counts them */
} qvdevPXULinkErrorCounter_t;

typedef struct qvdevPXULinkEventCounter_t {
  uint64_t counter[3]; /* events as the card counts them */
} qvdevPXULinkEventCounter_t;

typedef struct qvdevPXULinkTaskStatsCounter_t {
  uint64_t counter[2]; /* tasks as the card counts them */
} qvdevPXULinkTaskStatsCounter_t;

typedef struct qvdevPXULinkCounterExt_t {
  uint64_t rxPfcOkPkt; /* packets */
  uint64_t rxPfc0Pkt; /* packets */
  uint64_t rxPfc1Pkt; /* packets */
  uint64_t rxPfc2Pkt; /* packets */
  uint64_t rxPfc3Pkt; /* packets */
  uint64_t rxPfc4Pkt; /* packets */
  uint64_t rxPfc5Pkt; /* packets */
  uint64_t rxPfc6Pkt; /* packets */
  uint64_t rxPfc7Pkt; /* packets */
  uint64_t txPfcOkPkt; /* packets */
  uint64_t txPfc0Pkt; /* packets */
  uint64_t txPfc1Pkt; /* packets */
  uint64_t txPfc2Pkt; /* packets */
  uint64_t txPfc3Pkt; /* packets */
  uint64_t txPfc4Pkt; /* packets */
  uint64_t txPfc5Pkt; /* packets */
  uint64_t txPfc6Pkt; /* packets */
  uint64_t txPfc7Pkt; /* packets */
  uint64_t rxRocePkt; /* packets */
  uint64_t txRocePkt; /* packets */
  uint64_t roceVerificationErrPkt; /* packets */
} qvdevPXULinkCounterExt_t;

/* The port status as the card's processor reports it (no version word). */
typedef struct qvdevPXULinkStatusV2_t {
  uint32_t portState; /* card coding */
  uint32_t serdesState; /* card coding */
  uint32_t cableState; /* card coding */
} qvdevPXULinkStatusV2_t;

/* PXU-Link ports. Ports count from 0. Every call that takes a port answers
 * QVDEV_ERROR_INVALID_LINK for a port its card type does not have (PXU-B30: 6 ports,
 * PXU-H20 and PXU-H10: 4, PXU-D30: 8, other types none), stored as the last error,
 * and QVDEV_ERROR_NOT_SUPPORTED when the driver
 * does not support the request; those refused for a partition instance say so.
 * Fields hold the driver's values unless a comment says otherwise. */

/* The number of usable link ports: a count, never a result code, 0 on every
 * failure. A PXU-B30 answers 6 without asking; for the others it asks the status
 * of each candidate port, whose failures reach the last error as any caller's
 * would, while this call itself stores nothing. */
QVDEV_API int qvdevGetPXULinkPortNumber(int dev);
/* State, serdes and cable state of a port; QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetPXULinkStatus(qvdevPXULinkStatus_t *info, int dev, uint32_t port);
/* The port's three version numbers; QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetPXULinkVersion(qvdevPXULinkVersion_t *info, int dev, uint32_t port);
/* The port's speed; QVDEV_ERROR_NOT_SUPPORTED for an instance or a port that is not
 * enabled (QVDEV_PXULINK_STATE_ENABLED). */
QVDEV_API int qvdevGetPXULinkSpeedInfo(qvdevPXULinkSpeedInfo_t *info, int dev, uint32_t port);
/* The port's transfer and error-correction capability words; QVDEV_ERROR_NOT_SUPPORTED
 * for an instance. */
QVDEV_API int qvdevGetPXULinkCapability(qvdevPXULinkCapability_t *info, int dev, uint32_t port);
/* The port's mode and the modes it supports. An instance is asked like a device. */
QVDEV_API int qvdevGetPXULinkPortMode(qvdevPXULinkPortMode_t *info, int dev, uint32_t port);
/* Sets the mode of `info` (2 or 3) after reading the port's modes once:
 * QVDEV_ERROR_INVALID_ARGUMENT for any other mode or one the port does not support; a
 * failing read ends it with its result. A positive driver code fails it. The record is
 * only read. */
QVDEV_API int qvdevSetPXULinkPortMode(qvdevPXULinkPortMode_t *info, int dev, uint32_t port);
/* The value of the RoCE control `ctrl_id` of a port. */
QVDEV_API int qvdevGetPXULinkOverRoCECtrl(qvdevPXULinkOverRoCECtrl_t *info, int dev, uint32_t port);
/* Sets a RoCE control. No version check: the version word goes to the driver as it
 * is. A positive driver code fails it. */
QVDEV_API int qvdevSetRoceCtrl(qvdevPXULinkOverRoCECtrl_t *info, int dev, uint32_t port);
/* The port's IP address; 0 with ip_version 0 and an empty text when the driver has
 * no valid entry for the port. QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetPXULinkPortIP(qvdevPXULinkPortIP_t *info, int dev, uint32_t port);
/* The peer at the far end of a port; QVDEV_ERROR_NOT_SUPPORTED for an instance or a
 * port that is not enabled. */
QVDEV_API int qvdevGetPXULinkRemoteInfo(qvdevPXULinkRemoteInfo_t *info, int dev, uint32_t port);
/* The peer serial numbers of every port (qvdevGetPXULinkPortNumber); a failure on
 * a port returns at once, with the ports before it filled and that port zero. No
 * port argument; QVDEV_ERROR_NOT_SUPPORTED for an instance. */
QVDEV_API int qvdevGetPXULinkDevSN(qvdevPXULinkDevSN_t *info, int dev);
/* Enable or disable a port. No record: the handle is checked right after the
 * initialisation. QVDEV_ERROR_NOT_SUPPORTED for an instance; a positive driver code
 * fails them. */
QVDEV_API int qvdevDisablePXULink(int dev, uint32_t port);
QVDEV_API int qvdevEnablePXULink(int dev, uint32_t port);
/* The driver's traffic and error counters of a port; QVDEV_ERROR_NOT_SUPPORTED for an
 * instance. */
QVDEV_API int qvdevGetPXULinkCounter(qvdevPXULinkCounter_t *info, int dev, uint32_t port);
/* Resets counter `selector` of a port: QVDEV_ERROR_INVALID_ARGUMENT for a selector
 * above 15, QVDEV_ERROR_NOT_SUPPORTED for an instance; a positive driver code fails it. */
QVDEV_API int qvdevResetPXULinkCounter(qvdevResetPXULinkCounter_t *info, int dev, uint32_t port);
/* Whether each QSFP-DD cage of the card is in use, as the driver reported it at
 * discovery; no request. QVDEV_ERROR_NOT_SUPPORTED for a card type other than
 * PXU-B30 (20) or 21, and for an instance. */
QVDEV_API int qvdevGetQsfpddStatus(qvdevQsfpddStatus_t *info, int dev);
/* The optical module of a port, decoded from the module memory that the driver
 * copies. No version check: the record has no version word. QVDEV_ERROR_NOT_SUPPORTED
 * when the feature is not supported or for an instance, QVDEV_ERROR_INVALID_LINK for
 * a port the card type does not have; a failed request leaves the record all zero.
 * An absent module is no failure: QVDEV_SUCCESS with `present` 0 and only the
 * position and the lane count filled. */
QVDEV_API int qvdevGetOpticalInfo(qvdevOpticalInfo_t *info, int dev, uint32_t port);
/* The counters and the port status that the card's own processor keeps, asked of it
 * through its network services after the port check (no version word, none
 * tested). On a card type whose processor serves no such calls (PXU-H20, PXU-H10)
 * nothing is sent. qvdevGetPXULinkCounterExt answers QVDEV_ERROR_INVALID_ARGUMENT
 * for every failure of its call, on those types too. The six other counter calls
 * answer QVDEV_ERROR_NOT_SUPPORTED on those types, and for a failed call
 * QVDEV_ERROR_INVALID_DEVICE_ID (the card knows no such device, or the handle has
 * no device node of its own, as an instance reached through a capability node) or
 * QVDEV_ERROR_UNKNOWN (any other failure, a time-out among them). A failure leaves
 * the record as it was, except that qvdevGetPXULinkFlowCtrlCounter keeps
 * kind1Counter written when its second call fails. The status answers
 * QVDEV_ERROR_NOT_SUPPORTED but on a PXU-D30 device, and for an instance; its
 * failed calls answer as the six's. */
QVDEV_API int qvdevGetPXULinkCounterExt(qvdevPXULinkCounterExt_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkBasicCounter(qvdevPXULinkBasicCounter_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkCongestionCtrlCounter(qvdevPXULinkCongestionCtrlCounter_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkErrorCounter(qvdevPXULinkErrorCounter_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkFlowCtrlCounter(qvdevPXULinkFlowCtrlCounter_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkEventCounter(qvdevPXULinkEventCounter_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkTaskStatsCounter(qvdevPXULinkTaskStatsCounter_t *info, int dev, uint32_t port);
QVDEV_API int qvdevGetPXULinkStatusV2(qvdevPXULinkStatusV2_t *info, int dev, uint32_t port);

#ifdef __cplusplus

/* Adds the pairs of cabled PXU-Link ports of the devices to the caller's map: key
 * handle << 4 | port, value peer handle << 4 | peer port. Only adds: a key already
 * present keeps its value, and the first peer in handle order wins. The walk visits
 * the devices in handle order, then the partition instances (handles above 255), and
 * the first failure ends the call with its result; the pairs added before it stay in
 * the map. A device or instance without link ports gives QVDEV_ERROR_NOT_SUPPORTED,
 * whatever its VM check reads, and an instance has none of its own: on a host with
 * partition instances the call ends so at the first instance, after the pairs of
 * every device were added (an instance of a PXU-B30 whose VM check reads 1 or 3 is
 * passed over instead). A device whose VM check reads 1 or 3 adds no pairs of its
 * own. QVDEV_ERROR_UNKNOWN when a remote-information request fails; a failed VM
 * check or port status gives its own result. Call it while the library is
 * initialised (nothing is visited otherwise); no last-error store of its own;
 * QVDEV_ERROR_INVALID_ARGUMENT for a null map.
 *
 * C++ only: the map is the C++ standard library's, so the call works only from a
 * program built with the C++ runtime the library was built with (libstdc++); a
 * program built against another one (libc++) crashes in it. C callers ask
 * qvdevGetPXULinkRemoteInfo of each enabled port (qvdevGetPXULinkPortNumber,
 * qvdevGetPXULinkStatus) and find the peer by its `uuid` (qvdevGetUUID). */
extern "C" QVDEV_API int qvdevInternalGetPXULinkPair(std::map<int, int> *pairs);

#endif

/* ==== Partitioning and virtualisation ========================================= */

/* Partitioning and virtualisation: modes, masks and the VM state. */

typedef struct qvdevComputeMode_t {
  uint32_t version;
  uint32_t mode; /* driver coding, passed on both ways */
} qvdevComputeMode_t;

typedef struct qvdevSRIOVMode_t {
  uint32_t version;
  uint32_t mode; /* 1: instances are virtual functions; other values driver coding */
} qvdevSRIOVMode_t;

typedef struct qvdevPimMode_t {
  uint32_t version;
  uint32_t mode; /* driver coding, passed on both ways */
} qvdevPimMode_t;

typedef struct qvdevSPXUMode_t {
  uint32_t version;
  uint32_t mode; /* 1: sPXU mode on (the device is shared out); other values are the driver's */
} qvdevSPXUMode_t;

typedef struct qvdevPimMask_t {
  uint32_t version;
  uint8_t pad0[4];
  uint64_t mask[3]; /* bit masks, driver coding, passed on */
} qvdevPimMask_t;

/* Bit k: instance k + 1 of the device is a live virtual function. */
typedef struct qvdevCardVfState_t {
  uint32_t version;
  uint32_t vfState; /* bit mask, bit k: instance k + 1 */
} qvdevCardVfState_t;

/* "--device" options for a container runtime, zero-terminated. */
typedef struct qvdevDockerParam_t {
  uint32_t version;
  char param[512];
} qvdevDockerParam_t;

/* PI instances. */

typedef struct qvdevPxuInstancePlacement_t {
  uint32_t version; /* only the first element's is read */
  uint32_t start; /* driver units */
  uint32_t size;  /* driver units, from start */
} qvdevPxuInstancePlacement_t;

typedef struct qvdevPxuInstanceProfileInfo_t {
  uint32_t version;
  uint32_t profileId;        /* the driver's id of the profile (asked by index) */
  uint32_t profileValues[5]; /* driver units */
  char name[64];
  uint8_t reserved0[36];
} qvdevPxuInstanceProfileInfo_t;

typedef struct qvdevPxuInstanceInfo_t {
  uint32_t version;
  uint32_t deviceHandle;      /* the handle of the device that holds the instance */
  uint32_t instanceId;        /* the driver's id of the instance */
  uint32_t profileId;         /* its profile's id, as in qvdevPxuInstanceProfileInfo_t */
  char instanceUuid[37];
  uint8_t pad0[3];
  uint32_t instanceValues[7]; /* driver units; word 4 is left as the caller put it */
  uint32_t profileValues[5];  /* its profile's, driver units */
  char profileName[100];
  char secondText[100];
  char firstText[100];
  char instanceName[100];
  uint8_t reserved0[512];
} qvdevPxuInstanceInfo_t;

/* sPXU profiles and instances. An sPXU instance is a shared slice of one device,
 * made from a profile: a named pair of quotas. `quota` is a percentage of the
 * device, `quota64` the driver's 64-bit quota of the same profile (its unit is the
 * driver's). */

typedef struct qvdevSPxuProfileIdInfo_t {
  uint32_t version;
  uint32_t count;            /* profiles the driver has, also when more than 128 */
  uint32_t profile_id[128];  /* the driver's ids; the first min(count, 128) are filled, the rest 0 */
} qvdevSPxuProfileIdInfo_t;

typedef struct qvdevSPxuProfileInfo_t {
  uint32_t version;
  uint32_t profile_id;     /* the driver's id */
  char name[100];  /* at most 64 bytes from the driver, zero-terminated */
  uint32_t profile_value1; /* driver units */
  uint32_t profile_value2; /* driver units */
  uint32_t quota;  /* percent of the device */
  uint32_t profile_value3; /* driver units (the low 32 bits of the driver's value) */
  uint8_t pad0[4];
  uint64_t quota64;        /* driver units */
  uint64_t profile_value4; /* driver units */
} qvdevSPxuProfileInfo_t;

/* Sent as asked, then both quotas are what the driver made of them. */
typedef struct qvdevCreateSPxuProfileInfo_t {
  uint32_t version;
  uint32_t quota;  /* percent of the device */
  uint64_t quota64; /* driver units */
} qvdevCreateSPxuProfileInfo_t;

typedef struct qvdevUpdateSPxuInstanceQuota_t {
  uint32_t version; /* 6 or more */
  uint32_t quota;   /* percent of the device */
  uint64_t quota64; /* driver units */
} qvdevUpdateSPxuInstanceQuota_t;

/* One sPXU instance. In a container (a process that sees "/.dockerenv") the
 * instance is the whole device to it: `quota` is 100 and `quota_util` its busy share
 * of its own quota. */
typedef struct qvdevSPxuInstanceInfo_t {
  uint32_t version;         /* 6 or more */
  int32_t profile_id;       /* -1: none (the driver named a profile above 127) */
  uint32_t instance_id;     /* the driver's id (bits 8 and up of the instance handle) */
  char instance_uuid[37];   /* "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case */
  uint8_t pad0[3];
  uint32_t instance_values[4]; /* driver units */
  char profile_name[100];   /* the profile's name, empty when it has none or it cannot be read */
  char instance_name[100];  /* at most 99 characters, zero-terminated */
  uint8_t instance_data[64]; /* the driver's instance data, passed on */
  uint8_t reserved0[36];
  uint32_t quota;           /* percent of the device (100 in a container) */
  uint32_t quota_util;      /* percent of the device in use (of the quota in a container) */
  uint64_t quota64;         /* driver units */
  uint64_t instance_value;  /* driver units */
  uint8_t reserved1[512];
} qvdevSPxuInstanceInfo_t;

typedef struct qvdevVMcheck_t {
  uint32_t version;
  uint32_t vmcheck; /* driver coding, raised to 2 when this host opens a virtual function */
} qvdevVMcheck_t;

/* Partitioning and virtualisation: modes, masks, VM state, profiles, the saved
 * configuration and container parameters.
 *
 * Every change of the SR-IOV mode, the PIM mode, the PI instances or the sPXU side
 * that the driver accepts is followed by a save of the device's partition
 * configuration into "/etc/quorvalen/vpxu.bat" (one record per device, keyed by its
 * PCI address); a save that cannot be written leaves the change's result alone. The
 * file is replaced whole (a new version written beside it under a fresh name and
 * renamed over it, keeping the old file's mode, and its owner and group where the
 * process may set them), so a crash or a full disk leaves the old or the new version;
 * anything but a regular file at the name is left alone and nothing is saved. Saves
 * of other threads and processes wait for each other (a process that holds the
 * file's lock for more than 2 s makes a save give up). */
/* The device's compute mode, as the driver gives it. QVDEV_ERROR_NOT_SUPPORTED when the
 * driver does not handle the attribute, with the record left as it was. */
QVDEV_API int qvdevGetComputeMode(qvdevComputeMode_t *mode, int dev);
/* The PIM mode, the device-wide switch of instance partitioning, as the driver
 * gives it. QVDEV_ERROR_NOT_SUPPORTED for an instance handle (the record left as it
 * was), for a card type outside the PXU-D family (mode 0, nothing asked), when the
 * driver does not handle the request (mode 0) or refuses it with EPERM; any other
 * refusal gives QVDEV_ERROR_UNKNOWN. */
QVDEV_API int qvdevGetPimMode(qvdevPimMode_t *mode, int dev);
/* Switches the PIM mode and then saves the device's partition configuration.
 * QVDEV_ERROR_IN_USE while the device lists PI instances (nothing sent) or when the
 * driver refuses with EBUSY; QVDEV_ERROR_NO_PERMISSION for EACCES;
 * QVDEV_ERROR_NOT_SUPPORTED when the driver does not handle the request;
 * QVDEV_ERROR_UNKNOWN for any other refusal. Nothing is saved on a failure. */
QVDEV_API int qvdevSetPimMode(qvdevPimMode_t *mode, int dev);
/* Read and switch the sPXU (shared instance) mode. The read answers
 * QVDEV_ERROR_NOT_SUPPORTED for an instance handle, with nothing asked; both answer
 * it when the driver leaves the request unhandled, with the record as it was. A
 * switch the driver handled saves the device's sPXU configuration; a refusal:
 * QVDEV_ERROR_IN_USE (busy), QVDEV_ERROR_NOT_SUPPORTED (not permitted),
 * QVDEV_ERROR_NO_PERMISSION (access denied), else QVDEV_ERROR_UNKNOWN. */
QVDEV_API int qvdevGetSPXUMode(qvdevSPXUMode_t *mode, int dev);
QVDEV_API int qvdevSetSPXUMode(qvdevSPXUMode_t *mode, int dev);
/* The device's SR-IOV mode, as the driver gives it (1: instances are virtual
 * functions). QVDEV_ERROR_NOT_SUPPORTED when the driver does not handle the attribute,
 * with `mode` left as it was. */
QVDEV_API int qvdevGetSRIOVMode(qvdevSRIOVMode_t *mode, int dev);
/* Switches the SR-IOV mode to `mode->mode` and saves the device's partition
 * configuration. A refusal of the driver: QVDEV_ERROR_IN_USE (busy),
 * QVDEV_ERROR_NOT_SUPPORTED (not permitted or not supported),
 * QVDEV_ERROR_NO_PERMISSION (access denied), else QVDEV_ERROR_UNKNOWN; nothing is
 * saved then. */
QVDEV_API int qvdevSetSRIOVMode(qvdevSRIOVMode_t *mode, int dev);
/* The three PIM mask words of the device, as the driver fills them; the process
 * lists of an instance in SR-IOV mode 1 test words 2 and 3. QVDEV_ERROR_NOT_SUPPORTED
 * when the driver lacks the request; a refused request leaves the record as it was. */
QVDEV_API int qvdevInternalGetPimMask(qvdevPimMask_t *mask, int dev);
/* Which instances of the device are live virtual functions (see
 * qvdevCardVfState_t); 0 in VM state 2 and for an instance handle. Asks the VM
 * state first (qvdevInternalGetVMcheck) and gives its failure. */
QVDEV_API int qvdevGetCardVfState(qvdevCardVfState_t *state, int dev);
/* As qvdevGetCardVfState, with no version check and nothing stored as last error. */
QVDEV_API int qvdevInternalGetCardVMnum(qvdevCardVfState_t *state, int dev);
/* The driver's VM state code of the device, raised to 2 when this host can open
 * one of the device's virtual-function nodes. No version check, nothing stored as
 * last error. */
QVDEV_API int qvdevInternalGetVMcheck(qvdevVMcheck_t *check, int dev);
/* The "--device" options, two blanks apart, that give a container the control
 * node, the device's messaging node and its device node (for an instance handle the
 * device's node, then the instance's). QVDEV_ERROR_INVALID_DEVICE_ID when the device's
 * node is not "/dev/quorvalen_dev" followed by its number, or a node path is not a
 * plain absolute path (letters, digits, '.', '_', '/', '-', no ".." component and no
 * component that begins with '-'); QVDEV_ERROR_INSUFFICIENT_SPACE for a text longer
 * than 511 characters. The record is left as it was on a failure. */
QVDEV_API int qvdevGetDockerParam(qvdevDockerParam_t *param, int dev);
/* Hands the device's saved partition configuration back to the driver: the record
 * of "/etc/quorvalen/vpxu.bat" whose PCI address and card name are the device's.
 * QVDEV_SUCCESS also when there is no file, no such record or a record of a kind the
 * library does not know (nothing is sent). QVDEV_ERROR_NO_PERMISSION for a caller
 * whose effective user is not root, before the file is read, for a file it may not
 * open, and when the driver denies access; QVDEV_ERROR_UNKNOWN, nothing sent, for a
 * file that cannot be opened otherwise or is not a regular file (a FIFO or a device
 * there is never waited on); QVDEV_ERROR_UNSUPPORTED_API_VERSION for a file of another version or
 * record size and for a record whose list counts exceed their lists;
 * QVDEV_ERROR_NOT_SUPPORTED when the driver does not handle it; QVDEV_ERROR_UNKNOWN
 * for any other refusal. Does not change the file. */
QVDEV_API int qvdevRestoreVpxu(int dev);
/* The ids of the device's sPXU profiles. The record is cleared but for its version
 * before the driver is asked; QVDEV_ERROR_INSUFFICIENT_SPACE when the driver has
 * more profiles than the record holds (count is then the driver's number). */
QVDEV_API int qvdevGetSPxuProfileIdInfo(qvdevSPxuProfileIdInfo_t *ids, int dev);
/* One sPXU profile by id; QVDEV_ERROR_NOT_FOUND for an id the driver does not know.
 * The record is cleared but for its version first. */
QVDEV_API int qvdevGetSPxuProfileInfo(qvdevSPxuProfileInfo_t *profile, int profileId, int dev);
/* Creates an sPXU profile with the given quotas, gives its id and leaves in
 * `profile` the quotas the driver made of them. A refusal, by the driver's errno:
 * QVDEV_ERROR_DUPLICATE (EEXIST, the profile exists), QVDEV_ERROR_INVALID_ARGUMENT
 * (EINVAL, a quota it refuses: 0 % or over 100 %), QVDEV_ERROR_INSUFFICIENT_SPACE
 * (ENOSPC, no room: a quota64 above the device's memory, or no profile left),
 * QVDEV_ERROR_NOT_SUPPORTED (EPERM), QVDEV_ERROR_NO_PERMISSION (EACCES), else
 * QVDEV_ERROR_UNKNOWN. */
QVDEV_API int qvdevCreateSPxuProfileInfo(qvdevCreateSPxuProfileInfo_t *profile, int *profileId, int dev);
/* Destroys an sPXU profile: QVDEV_ERROR_NOT_FOUND for an unknown id,
 * QVDEV_ERROR_IN_USE while instances of it live. Both profile changes save the
 * device's sPXU configuration when the driver made them. */
QVDEV_API int qvdevDestroySPxuProfileInfo(int profileId, int dev);
/* The sPXU instance that the instance handle `dev` names, with its profile's name
 * and its own; QVDEV_ERROR_NOT_FOUND when the device has no such instance. Records
 * of version 5 and below answer QVDEV_ERROR_UNSUPPORTED_API_VERSION. */
QVDEV_API int qvdevGetSPxuInstanceInfo(qvdevSPxuInstanceInfo_t *info, int dev);
/* Every sPXU instance of the device. `count`: in, the room of `infos`; out, the
 * number reported (QVDEV_ERROR_INSUFFICIENT_SPACE when it exceeds the room; the
 * room's records are filled). A negative count gives QVDEV_ERROR_INVALID_ARGUMENT.
 * Checks `infos` before `count`; the version word is that of the first array
 * element (6 or more). A failed name request ends the call with its code; the
 * records before it are complete. */
QVDEV_API int qvdevGetAllSPxuInstanceInfo(int *count, qvdevSPxuInstanceInfo_t *infos, int dev);
/* Changes the quota of the device's sPXU instance of that name. The record is
 * checked before the name, and its version after the handle; the operation then
 * refuses a version below 6 (QVDEV_ERROR_UNSUPPORTED_API_VERSION) and a null name
 * (QVDEV_ERROR_INVALID_ARGUMENT). A driver that leaves the update unhandled makes it
 * write "info.SUP=0" (no line end) to standard output and answer
 * QVDEV_ERROR_NOT_SUPPORTED. A refusal, by the driver's errno: QVDEV_ERROR_NOT_FOUND
 * (ENODEV, no such instance), QVDEV_ERROR_INSUFFICIENT_SPACE (ENOSPC, a quota it
 * refuses: 0 %, over 100 % or over what the device has left, a quota64 above its
 * memory), QVDEV_ERROR_NOT_SUPPORTED (EPERM), QVDEV_ERROR_NO_PERMISSION (EACCES), else
 * QVDEV_ERROR_UNKNOWN, also for a positive driver result. A handled update saves the
 * device's sPXU configuration. */
QVDEV_API int qvdevUpdateSPxuInstanceQuotaByInstanceName(int dev, const char *instanceName,
                                                         qvdevUpdateSPxuInstanceQuota_t *quota);

/* Instances of a device. An instance name may be NULL (no name) and is passed on
 * untested. Unless a comment says otherwise, no version check. The `profileId` that
 * the PI creations, placements, capacities, counts and the lookup by profile take is
 * the driver's id of a profile, as qvdevPxuInstanceProfileInfo_t.profileId and
 * qvdevPxuInstanceInfo_t.profileId give it, not the index 0 to 7 by which
 * qvdevGetPxuInstanceProfileInfo reads a profile. */
/* Create a PI instance from a profile, named by id or by name, and give its handle
 * (the new instance id << 8 | dev); the device's partition configuration is then
 * saved. A profile name is looked up among the device's eight profiles, the last
 * that carries it winning; no match asks the driver for profile 0xFFFFFFFF.
 * QVDEV_ERROR_NOT_SUPPORTED for an instance handle (nothing sent) or when the driver
 * lacks the feature or leaves the request unhandled; a refusal maps EPERM to
 * QVDEV_ERROR_NOT_SUPPORTED, ENOENT to QVDEV_ERROR_NOT_FOUND, EBADF to
 * QVDEV_ERROR_INVALID_ARGUMENT, EACCES to QVDEV_ERROR_NO_PERMISSION, EEXIST to
 * QVDEV_ERROR_DUPLICATE, ENOSPC to QVDEV_ERROR_INSUFFICIENT_SPACE and any other errno
 * to QVDEV_ERROR_UNKNOWN. On a failure the handle is left as it was and nothing is
 * saved. The new instance is known to the library from the next discovery on, which
 * an export given its handle runs. */
QVDEV_API int qvdevCreatePxuInstanceByProfileId(int *instanceHandle, int profileId, int dev, const char *instanceName);
QVDEV_API int qvdevCreatePxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                  const char *instanceName);
/* As above, at the given placement; checks the version word of `placement`. */
QVDEV_API int qvdevCreatePxuInstanceByProfileIdWithPlacement(qvdevPxuInstancePlacement_t *placement,
                                                             int *instanceHandle, int profileId, int dev,
                                                             const char *instanceName);
QVDEV_API int qvdevCreatePxuInstanceByProfileNameWithPlacement(qvdevPxuInstancePlacement_t *placement,
                                                               int *instanceHandle, const char *profileName, int dev,
                                                               const char *instanceName);
/* Destroys the device's PI instance of that name and saves the device's partition
 * configuration. Handle first. A refusal maps EPERM to QVDEV_ERROR_NOT_SUPPORTED,
 * EACCES to QVDEV_ERROR_NO_PERMISSION, EBUSY to QVDEV_ERROR_IN_USE, ENODEV to
 * QVDEV_ERROR_NOT_FOUND and any other errno to QVDEV_ERROR_UNKNOWN; nothing is saved
 * then. An instance handle is sent for the instance itself, which holds no
 * instances: QVDEV_ERROR_NOT_FOUND, nothing saved. */
QVDEV_API int qvdevDestroyPxuInstanceByInstanceName(int dev, const char *instanceName);
/* The handle of the device's index-th partition instance, PI or sPXU alike (from 0,
 * in handle order, as the library's map of devices and instances holds them), after a
 * fresh discovery of the devices when the caller's start is the library's only one;
 * with more starts the instances the library knows are counted. QVDEV_ERROR_NOT_FOUND
 * when the device has fewer, for a negative index and for an instance handle; a
 * failed discovery gives its code (QVDEV_ERROR_UNKNOWN, QVDEV_ERROR_NO_DEVICES). */
QVDEV_API int qvdevGetPxuInstanceByIndex(int *instanceHandle, int index, int dev);
/* The handles of the device's PI instances of a profile, in the order the driver
 * lists them. `count`: in, the room of `instanceHandles`; out, the number written.
 * The list is cut at the room without QVDEV_ERROR_INSUFFICIENT_SPACE; a negative room
 * gives QVDEV_ERROR_INVALID_ARGUMENT and an instance handle QVDEV_ERROR_NOT_SUPPORTED.
 * The instances are read as qvdevGetAllPxuInstanceInfo reads them, ten at most, and
 * its failures are this call's: QVDEV_ERROR_NOT_SUPPORTED outside SR-IOV mode 1,
 * QVDEV_ERROR_INSUFFICIENT_SPACE for a device of more than ten instances. */
QVDEV_API int qvdevGetPxuInstance(int *instanceHandles, int *count, int profileId, int dev);
/* The handle of the device's PI instance with that instance id, among the instances
 * the library knows. QVDEV_ERROR_NOT_FOUND when there is none; QVDEV_ERROR_NOT_SUPPORTED
 * for an instance handle. */
QVDEV_API int qvdevGetPxuInstanceById(int *instanceHandle, int instanceId, int dev);
/* The PI instance profile of index `profileId` (0 to 7). The record is zeroed but
 * for its version once the driver's feature table allows the request:
 * QVDEV_ERROR_NOT_FOUND for an index without a profile, QVDEV_ERROR_NOT_SUPPORTED
 * when not permitted, else QVDEV_ERROR_UNKNOWN for a refusal. No version check.
 * An instance handle is asked for the instance itself, which has no profiles:
 * QVDEV_ERROR_NOT_FOUND. */
QVDEV_API int qvdevGetPxuInstanceProfileInfo(qvdevPxuInstanceProfileInfo_t *profile, int profileId, int dev);
/* Where an instance of a profile may be placed, as the driver answers now: the
 * placements that the instances existing now leave free. `count`: in, the room of
 * `placements`; out, the number reported (also when larger than the room: then
 * QVDEV_ERROR_INSUFFICIENT_SPACE with the room filled). A room of 0 or less:
 * QVDEV_ERROR_INVALID_ARGUMENT. An unknown profile, and every profile for an
 * instance handle (asked for the instance itself, which has none):
 * QVDEV_ERROR_NOT_FOUND, `count` left alone. Only start and size of each element
 * are written. Checks `placements` before `count`. */
QVDEV_API int qvdevGetPxuInstancePossiblePlacements(int *count, qvdevPxuInstancePlacement_t *placements, int profileId,
                                                    int dev);
/* How many more instances of a profile fit beside the instances that exist now, as
 * the driver counts them; `capacity` goes to the driver as the caller set it. An
 * unknown profile, and every profile for an instance handle (asked for the instance
 * itself): QVDEV_ERROR_NOT_FOUND, the value left alone. */
QVDEV_API int qvdevGetPxuInstanceRemainingCapacity(int *capacity, int profileId, int dev);
/* The most instances of a profile the device can hold, as the driver counts them
 * now: it follows the instances that exist (those of other profiles take their room),
 * so it is no fixed number of the profile. Failures as above. */
QVDEV_API int qvdevGetMaxPxuInstanceCount(int *maxCount, int profileId, int dev);
/* Every PI instance of the device with its profile and name. `count`: in, the room
 * of `infos`; out, the number reported (also when larger than the room: then
 * QVDEV_ERROR_INSUFFICIENT_SPACE with the room filled). QVDEV_ERROR_INVALID_ARGUMENT
 * for a negative room; QVDEV_ERROR_NOT_SUPPORTED for a record version below 6, and
 * with `count` 0 when the device is not in SR-IOV mode 1. A failing profile or name
 * read ends the call with its code after the records were filled (a name:
 * QVDEV_ERROR_NOT_FOUND for a vanished instance). Texts are terminated within their
 * fields; names keep at most 99 characters. The version word is that of the first
 * array element. */
QVDEV_API int qvdevGetAllPxuInstanceInfo(int *count, qvdevPxuInstanceInfo_t *infos, int dev);
/* Create an sPXU instance from a profile, named by id or by name, and give its
 * handle (new instance id << 8 | dev), which the next call that names it finds. By
 * name: handle first; the profile is the last one of that name among the first 128
 * of the device's list, and with none the driver is asked for profile 0xFFFFFFFF.
 * An instance handle answers QVDEV_ERROR_NOT_SUPPORTED with nothing asked. A
 * refusal: QVDEV_ERROR_NOT_FOUND (no such profile), QVDEV_ERROR_DUPLICATE (name
 * taken), QVDEV_ERROR_INSUFFICIENT_SPACE (no room), QVDEV_ERROR_INVALID_ARGUMENT,
 * QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_NO_PERMISSION, else QVDEV_ERROR_UNKNOWN;
 * the handle is then left as it was. A create saves the device's sPXU
 * configuration. */
QVDEV_API int qvdevCreateSPxuInstanceByProfileId(int *instanceHandle, int profileId, int dev, const char *instanceName);
QVDEV_API int qvdevCreateSPxuInstanceByProfileName(int *instanceHandle, const char *profileName, int dev,
                                                   const char *instanceName);
/* Destroys the device's sPXU instance of that name. Handle first; a null name gives
 * QVDEV_ERROR_INVALID_ARGUMENT after the feature check. */
QVDEV_API int qvdevDestroySPxuInstanceByInstanceName(int dev, const char *instanceName);

/* Exports addressed by an instance handle. Only its low byte (the device) is
 * checked against the device count, with no test for a negative handle and no
 * rediscovery; whether the instance exists is the operation's to find out. */
/* Destroy the PI or sPXU instance. The PI destroy asks the owning device's driver
 * for instance id instanceHandle >> 8 (0 for a device handle) and then saves the
 * device's partition configuration; its refusals map as for
 * qvdevDestroyPxuInstanceByInstanceName. */
QVDEV_API int qvdevDestroyPxuInstanceByHandle(int instanceHandle);
/* The sPXU destroys: QVDEV_ERROR_NOT_FOUND when the device has no such instance,
 * QVDEV_ERROR_IN_USE (busy), QVDEV_ERROR_NOT_SUPPORTED, QVDEV_ERROR_NO_PERMISSION,
 * else QVDEV_ERROR_UNKNOWN; a destroy saves the device's sPXU configuration. */
QVDEV_API int qvdevDestroySPxuInstanceByHandle(int instanceHandle);
/* The handle of the device that owns the instance: its low byte. Handle first; no
 * version check. */
QVDEV_API int qvdevGetDeviceHandleFromPxuInstanceHandle(int *devHandle, int instanceHandle);
/* The PI instance's data, as qvdevGetAllPxuInstanceInfo gives it, whatever the
 * device's SR-IOV mode; QVDEV_ERROR_NOT_FOUND when the device has no instance of that
 * id. The export checks no record version. The operation asks the device's driver
 * for the feature with the record's version, then answers record versions 0 to 5
 * with QVDEV_ERROR_NOT_SUPPORTED (the record untouched) and serves 6 and every later
 * one, 7 included, which goes to the driver as it is. */
QVDEV_API int qvdevGetPxuInstanceInfo(qvdevPxuInstanceInfo_t *info, int instanceHandle);
/* The PI instance's id: instanceHandle >> 8, the sign kept. Nothing is looked up. */
QVDEV_API int qvdevGetPxuInstanceId(int *instanceId, int instanceHandle);
/* Changes the sPXU instance's quota, as qvdevUpdateSPxuInstanceQuotaByInstanceName
 * does. The record's version is checked before the handle. */
QVDEV_API int qvdevUpdateSPxuInstanceQuotaByHandle(int instanceHandle, qvdevUpdateSPxuInstanceQuota_t *quota);

/* Sets the compute mode (passed through as given). QVDEV_ERROR_NOT_SUPPORTED when the
 * driver does not handle the attribute; any non-zero driver result fails. */
QVDEV_API int qvdevSetComputeMode(qvdevComputeMode_t *mode, int dev);

#ifdef __cplusplus

/* Appends the instance handles of a device, in handle order, to the caller's
 * vector; an instance handle has none. C++ only: the vector is the C++ standard
 * library's, so the call works only from a program built with the C++ runtime the
 * library was built with (libstdc++); a program built against another one (libc++)
 * crashes in it. C callers use qvdevGetPxuInstanceByIndex or
 * qvdevGetAllPxuInstanceInfo. Checks the start, the pointer and the
 * handle; no record version. */
extern "C" QVDEV_API int qvdevInternalGetInstanceHandle(std::vector<int> *handles, int handle);

#endif

/* ==== Field values ============================================================ */

/* Value types (qvdevFieldValue_t.valueType). A 32-bit type fills only the first four
 * bytes of `value`: read value.u32, or value.i32 for the fields marked signed (a
 * temperature the device does not report is -100). A 64-bit type fills value.u64,
 * unsigned. Types 0 and 5 are never given. */
/* ECC modes and counts, retired pages, remapped rows, DDR data, PCIe replays, over-temperature */
#define QVDEV_FIELD_TYPE_HEALTH32 1u
/* The 64-bit memory-ECC counters */
#define QVDEV_FIELD_TYPE_ECC_COUNTER64 2u
/* The two further memory amounts, MiB */
#define QVDEV_FIELD_TYPE_EXT_MEMORY64 3u
/* PCIe link, link ports, power and power caps, temperatures, utilisation, compute mode, card words */
#define QVDEV_FIELD_TYPE_READING32 4u
/* Physical and virtual memory amounts, MiB */
#define QVDEV_FIELD_TYPE_MEMORY64 6u

/* The field ids of qvdevDeviceGetFieldValues (qvdevFieldValue_t.fieldId), 0 to
 * QVDEV_FI_COUNT - 1: the query each asks (as a caller would, with record version 6
 * where the record has a version word), the field of its record, and the value type
 * (QVDEV_FIELD_TYPE_ without its prefix). A value is in the unit of the record field
 * it comes from; the 32-bit ones are unsigned unless marked signed. (g): the fields of
 * one record that share one query within a call (see qvdevDeviceGetFieldValues).
 * [index]: the element's `index` picks the list entry, and one outside the list gives
 * the element QVDEV_ERROR_INVALID_ARGUMENT. */
typedef enum {
  QVDEV_FI_ECC_MODE_CURRENT = 0,          /* qvdevGetEccMode: the current mode (HEALTH32) */
  QVDEV_FI_ECC_MODE_PENDING = 1,          /* qvdevGetEccMode: the pending mode (HEALTH32) */
  QVDEV_FI_MEM_ECC_LIST1_SUM0 = 2,        /* qvdevGetMemEccCounter (g): entryList1Sum0 (HEALTH32) */
  QVDEV_FI_MEM_ECC_LIST1_SUM1 = 3,        /* qvdevGetMemEccCounter (g): entryList1Sum1 (HEALTH32) */
  QVDEV_FI_MEM_ECC_CORRECTED = 4,         /* qvdevGetMemEccCounter (g): correctedErrors (HEALTH32) */
  QVDEV_FI_MEM_ECC_UNCORRECTED = 5,       /* qvdevGetMemEccCounter (g): uncorrectedErrors (HEALTH32) */
  QVDEV_FI_PCIE_LINK_SPEED = 6,           /* qvdevGetCurrentPCIInfo: currentSpeed (READING32) */
  QVDEV_FI_PCIE_LINK_WIDTH = 7,           /* qvdevGetCurrentPCIInfo: currentWidth (READING32) */
  QVDEV_FI_PXULINK_PORT_COUNT = 8,        /* qvdevGetPXULinkPortNumber (READING32); never fails */
  QVDEV_FI_PXULINK_PORT_STATE = 9,        /* qvdevGetPXULinkStatus of port `index`: state (READING32) */
  QVDEV_FI_RETIRED_PAGES_CAUSE0 = 10,     /* qvdevGetRetiredPages, cause 0: pageCount (HEALTH32) */
  QVDEV_FI_RETIRED_PAGES_CAUSE1 = 11,     /* qvdevGetRetiredPages, cause 1: pageCount (HEALTH32) */
  QVDEV_FI_RETIRED_PAGES_STATUS = 12,     /* qvdevGetRetiredPagesStatus: status[0] (HEALTH32) */
  QVDEV_FI_REMAPPED_ROWS_0 = 13,          /* qvdevGetRemappedRows: rowCounters[0] (HEALTH32) */
  QVDEV_FI_REMAPPED_ROWS_1 = 14,          /* qvdevGetRemappedRows: rowCounters[1] (HEALTH32) */
  QVDEV_FI_REMAPPED_ROWS_2 = 15,          /* qvdevGetRemappedRows: rowCounters[2] (HEALTH32) */
  QVDEV_FI_REMAPPED_ROWS_3 = 16,          /* qvdevGetRemappedRows: rowCounters[3] (HEALTH32) */
  QVDEV_FI_POWER_USAGE = 17,              /* qvdevGetPowerInfo: power_usage (READING32) */
  QVDEV_FI_MAX_POWER = 18,                /* qvdevGetPowerInfo: max_power (READING32) */
  QVDEV_FI_MIN_POWER_CAP = 19,            /* qvdevGetPowerManagementLimitationRange: min_power_cap (READING32) */
  QVDEV_FI_MAX_POWER_CAP = 20,            /* qvdevGetPowerManagementLimitationRange: tdp (READING32) */
  QVDEV_FI_DEFAULT_POWER_CAP = 21,        /* qvdevGetPowerManagementDefaultLimitation: tdp (READING32) */
  QVDEV_FI_PHYSICAL_MEMORY_TOTAL = 22,    /* qvdevGetMemoryUsageV2 (g): physicalMemoryTotal (MEMORY64) */
  QVDEV_FI_PHYSICAL_MEMORY_USED = 23,     /* qvdevGetMemoryUsageV2 (g): physicalMemoryUsed (MEMORY64) */
  QVDEV_FI_VIRTUAL_MEMORY_TOTAL = 24,     /* qvdevGetMemoryUsageV2 (g): virtualMemoryTotal (MEMORY64) */
  QVDEV_FI_VIRTUAL_MEMORY_USED = 25,      /* qvdevGetMemoryUsageV2 (g): virtualMemoryUsed (MEMORY64) */
  QVDEV_FI_DDR_INFO_0 = 26,               /* qvdevGetDDRInfo: ddrInfo[0] (HEALTH32) */
  QVDEV_FI_DDR_INFO_1 = 27,               /* qvdevGetDDRInfo: ddrInfo[1] (HEALTH32) */
  QVDEV_FI_COMPUTE_MODE = 28,             /* qvdevGetComputeMode: mode (READING32) */
  QVDEV_FI_PCIE_REPLAY_COUNTER = 29,      /* qvdevGetPcieReplayCounter: replayCounter (HEALTH32) */
  QVDEV_FI_OVER_TEMP_POWEROFF_TEMP = 30,  /* qvdevGetOverTemperatureInfo: over_temp_poweroff_temp, signed (HEALTH32) */
  QVDEV_FI_OVER_TEMP_POWEROFF_TIMES = 31, /* qvdevGetOverTemperatureInfo: over_temp_poweroff_times (HEALTH32) */
  QVDEV_FI_OVER_TEMP_UNDERCLOCK_TEMP = 32, /* qvdevGetOverTemperatureInfo: over_temp_underclock_temp, signed (HEALTH32) */
  QVDEV_FI_OVER_TEMP_UNDERCLOCK_TIMES = 33, /* qvdevGetOverTemperatureInfo: over_temp_underclock_times (HEALTH32) */
  QVDEV_FI_TEMPERATURE_PRIMARY = 34,      /* qvdevGetTemperatureInfo (g): primary, signed (READING32) */
  QVDEV_FI_TEMPERATURE_GROUP = 35,        /* qvdevGetTemperatureInfo (g): group[index], 0-19, signed (READING32) */
  QVDEV_FI_TEMPERATURE_MEMORY_DIE = 36,   /* qvdevGetTemperatureInfo (g): memory_die[index], 0-7, signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_0 = 37,      /* qvdevGetTemperatureInfo (g): other[0], signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_1 = 38,      /* qvdevGetTemperatureInfo (g): other[1], signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_2 = 39,      /* qvdevGetTemperatureInfo (g): other[2], signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_3 = 40,      /* qvdevGetTemperatureInfo (g): other[3], signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_4 = 41,      /* qvdevGetTemperatureInfo (g): other[4], signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_5 = 42,      /* qvdevGetTemperatureInfo (g): other[5], signed (READING32) */
  QVDEV_FI_TEMPERATURE_OTHER_6 = 43,      /* qvdevGetTemperatureInfo (g): other[6], signed (READING32) */
  QVDEV_FI_CHIP_UTIL = 44,                /* qvdevGetDeviceUtilizationInfo (g): chip_util (READING32) */
  QVDEV_FI_CORE_UTIL = 45,                /* qvdevGetDeviceUtilizationInfo (g): core_util[index], 0-79 (READING32) */
  QVDEV_FI_VIDEO_ENCODER_COUNT = 46,      /* qvdevGetVideoCodecUtilization: encoder_count (READING32) */
  QVDEV_FI_VIDEO_ENCODER_UTIL = 47,       /* qvdevGetVideoCodecUtilization (g): encoder_util[index] (READING32) */
  QVDEV_FI_VIDEO_DECODER_COUNT = 48,      /* qvdevGetVideoCodecUtilization: decoder_count (READING32) */
  QVDEV_FI_VIDEO_DECODER_UTIL = 49,       /* qvdevGetVideoCodecUtilization (g): decoder_util[index] (READING32) */
  QVDEV_FI_IMAGE_CODEC_COUNT = 50,        /* qvdevGetImageCodecUtilization: count (READING32) */
  QVDEV_FI_IMAGE_CODEC_UTIL = 51,         /* qvdevGetImageCodecUtilization (g): codec_util[index] (READING32) */
  QVDEV_FI_CARD_INFO_WORD_220 = 52,       /* no query: see below (READING32) */
  QVDEV_FI_CARD_INFO_WORD_222 = 53,       /* no query: see below (READING32) */
  QVDEV_FI_EXT_MEMORY_2 = 54,             /* qvdevGetMemoryUsageV2 (g): extMemory2 (EXT_MEMORY64) */
  QVDEV_FI_EXT_MEMORY_1 = 55,             /* qvdevGetMemoryUsageV2 (g): extMemory1 (EXT_MEMORY64) */
  QVDEV_FI_MEM_ECC_EXT_COUNTER1 = 56,     /* qvdevGetMemEccCounter (g): extCounter1 (ECC_COUNTER64) */
  QVDEV_FI_MEM_ECC_EXT_COUNTER2 = 57,     /* qvdevGetMemEccCounter (g): extCounter2 (ECC_COUNTER64) */
  QVDEV_FI_MEM_ECC_LIST2_SUM0 = 58,       /* qvdevGetMemEccCounter (g): entryList2Sum0 (ECC_COUNTER64) */
  QVDEV_FI_MEM_ECC_LIST2_SUM1 = 59,       /* qvdevGetMemEccCounter (g): entryList2Sum1 (ECC_COUNTER64) */
  QVDEV_FI_MEM_ECC_LIST2_SUM2 = 60,       /* qvdevGetMemEccCounter (g): entryList2Sum2 (ECC_COUNTER64) */
  QVDEV_FI_MEM_ECC_LIST1_SUM2 = 61,       /* qvdevGetMemEccCounter (g): entryList1Sum2 (HEALTH32) */
  QVDEV_FI_COUNT = 62                     /* the number of field ids */
} qvdevFieldIdEnum_t;
/* Fields 52 and 53 ask no query: they are the 16-bit words at bytes 220 and 222 of the
 * card-information reply that the driver gave when the device (or instance) was
 * discovered, 0 when that reply stopped before them. The library gives them no
 * meaning of its own and passes them on as the driver sent them. Their latency is 0;
 * QVDEV_ERROR_INVALID_DEVICE_ID when a rediscovery since the checks dropped the
 * instance. The codec lists (47, 49, 51) end at the count of the same record or at
 * their 20th entry, whichever comes first; the counts 46, 48 and 50 are each read by a
 * query of their own. The 16-bit sources (19 to 21, 30, 32, 52 and 53) are widened to
 * 32 bits, with their sign for 30 and 32, without it for the others. */

/* One element of qvdevDeviceGetFieldValues. In: fieldId and, for a list field or the
 * port state, index. Out, once the call has passed its checks: ret, for every one of
 * the `count` elements; value, valueType, latency and timestamp only when ret is
 * QVDEV_SUCCESS (an element that fails keeps them as they were). A call that fails
 * its checks writes no element, not even ret. */
typedef struct qvdevFieldValue_t {
  int32_t fieldId; /* a qvdevFieldIdEnum_t; any other number gives this element QVDEV_ERROR_INVALID_ARGUMENT */
  int32_t ret;     /* this element's result code */
  union {
    int32_t i32;  /* 32-bit types, the fields marked signed */
    uint32_t u32; /* 32-bit types, the other fields */
    uint64_t u64; /* 64-bit types */
  } value;            /* in the unit of the record field it comes from */
  uint32_t valueType; /* a QVDEV_FIELD_TYPE_* */
  uint8_t pad0[4];
  int64_t latency;   /* microseconds the query took; 0 for a value of an earlier query of the call */
  int64_t timestamp; /* microseconds since the Unix epoch at which the value was taken */
  uint32_t index;    /* list entry of the [index] fields; port of QVDEV_FI_PXULINK_PORT_STATE; else unread */
  uint8_t pad1[4];
} qvdevFieldValue_t;

/* Fills `count` elements of `values` with values of `dev` (a device or an instance
 * handle), in array order. Its own checks, in this order, each failure returned and
 * stored as the last error with no element written: QVDEV_ERROR_UNINITIALIZED before
 * the start; QVDEV_ERROR_INVALID_ARGUMENT for a null `values`, also when count is 0 or
 * below; QVDEV_ERROR_INVALID_DEVICE_ID for the handle (as every export, with one
 * rediscovery for an unknown instance handle). No record version and no count check:
 * a count of 0 or below fills nothing and answers QVDEV_SUCCESS. Once the checks pass
 * the result is QVDEV_SUCCESS whatever the elements' results, and this call stores
 * nothing of its own; each element's value comes from the query its field id names
 * (qvdevFieldIdEnum_t), called as a caller would, so a failed query leaves its code in
 * the element's ret and as the thread's last error. Within one call, the fields of one
 * record marked (g) share one query of it: the first of them asks, the others take its
 * answer with latency 0 and its timestamp; the next call asks again. */
QVDEV_API int qvdevDeviceGetFieldValues(int dev, int count, qvdevFieldValue_t *values);

/* ==== Operations this card family does not serve ============================== */

/* Internal operations that this card family does not support: each answers
 * QVDEV_ERROR_NOT_SUPPORTED once the checks pass. The pointer is tested and, but for
 * the version word of qvdevInternalGetBandwidthInfo, never read.
 * qvdevInternalGetBandwidthInfo stores only QVDEV_ERROR_UNSUPPORTED_API_VERSION as last
 * error; the others have no version check and store nothing. */
QVDEV_API int qvdevInternalGetMode(void *info, int dev);
QVDEV_API int qvdevInternalGetLocalMemory(void *info, int dev);
QVDEV_API int qvdevInternalSetLocalMemory(void *info, int dev);
QVDEV_API int qvdevInternalGetBandwidthInfo(void *info, int dev);
QVDEV_API int qvdevInternalSetBandwidth(void *info, int dev);
QVDEV_API int qvdevInternalSetMode(void *info, int dev);

/* ==== PCI topology ============================================================ */

/* The tree of the host's PCI functions, built from sysfs on the first topology
 * query after qvdevInit and freed by the last qvdevRelease. Node pointers that
 * these functions hand out stay valid until then; the caller frees nothing. */

typedef struct qvdevCapabilityNode_t {
  struct qvdevCapabilityNode_t *next;
  uint8_t id;      /* capability id */
  uint8_t pad0;
  uint16_t value;  /* the capability's bytes 2 and 3 */
  uint8_t pad1[4];
} qvdevCapabilityNode_t;

/* One PCI function (type 0) or the virtual root (type 1, named "virtual root"). */
typedef struct qvdevTopologyNode_t {
  uint32_t type; /* 0 function, 1 the virtual root */
  uint32_t domain; /* PCI address */
  uint32_t bus; /* PCI address */
  uint32_t device; /* PCI address */
  uint32_t function; /* PCI address */
  uint32_t subsystem_id;     /* sysfs identification attributes; 0xFFFFFFFF: unreadable */
  uint32_t device_id; /* PCI ID */
  uint32_t vendor_id; /* PCI ID */
  uint32_t subsystem_vendor; /* PCI ID */
  uint8_t pad0[4];
  char *name;                /* "vendor device subsystem" from pci.ids, or "Device vvvv dddd" */
  uint32_t class_id;         /* base class << 8 | subclass */
  uint8_t pad1[4];
  const char *class_name;    /* subclass name, or "unclassified device" */
  qvdevCapabilityNode_t *capabilities;
  struct qvdevTopologyNode_t *parent;
  struct qvdevTopologyNode_t *prev;
  struct qvdevTopologyNode_t *next;
  struct qvdevTopologyNode_t *first_child;
  /* Low byte of the PCI Express Link Capabilities, 0: unknown. Bits 3:0 the maximum
   * link speed (1: 2.5, 2: 5, 3: 8, 4: 16, 5: 32, 6: 64 GT/s), bits 7:4 the low four
   * bits of the maximum link width; the speed alone is link_cap & 0xF. */
  uint32_t link_cap;
  uint32_t is_bridge;        /* PCI-to-PCI or CardBus bridge */
  uint32_t reserved_flag;
  uint8_t primary_bus;       /* a bridge's bus numbers, else 0 */
  uint8_t secondary_bus; /* bus number */
  uint8_t subordinate_bus; /* bus number */
  uint8_t pad2;
  int32_t acs_state;         /* -1: no ACS capability read; 0: no redirect or egress control; 1: with one */
  uint8_t pad3[4];
} qvdevTopologyNode_t;

/* A node visitor of the tree walks: returning 0 stops the walk. */
typedef int (*qvdevTopologyVisitor_t)(qvdevTopologyNode_t *node, void *user);

/* CPU mask of a device. Only the first W = ceil(cpuCount / 32) words are written
 * (so a record sized 8 + 4W bytes serves too); the first word holds the highest
 * CPUs, as sysfs "local_cpus" orders them: CPU c is bit c % 32 of word
 * W - 1 - c / 32. Room for 1024 words serves hosts of up to 32768 CPUs. */
#define QVDEV_AFFINITY_MASK_WORDS 1024
typedef struct qvdevAffinity_t {
  uint32_t version;
  uint32_t cpuCount; /* CPUs configured on the host */
  uint32_t cpuMask[QVDEV_AFFINITY_MASK_WORDS]; /* bit mask, see above */
} qvdevAffinity_t;

typedef struct qvdevNUMANodeId_t {
  uint32_t version;
  int32_t numaNodeId; /* NUMA node number, -1: none */
} qvdevNUMANodeId_t;

typedef struct qvdevNodeCapabilityInfo_t {
  uint32_t version;
  uint8_t capabilityId;     /* in */
  uint8_t pad0;
  uint16_t capabilityValue; /* out: the capability's bytes 2 and 3 */
} qvdevNodeCapabilityInfo_t;

typedef struct qvdevLowestLinkSpeed_t {
  uint32_t version;
  uint32_t lowestLinkSpeed; /* a link_cap byte (bits 3:0 speed, 7:4 low width bits): mask 0xF for the speed */
} qvdevLowestLinkSpeed_t;

typedef enum {
  QVDEV_TOPO_SAME_FUNCTION = 0,
  QVDEV_TOPO_NEAR_SWITCH = 2,
  QVDEV_TOPO_COMMON_BRIDGE = 3,
  QVDEV_TOPO_SAME_ROOT = 4,
  QVDEV_TOPO_SAME_CPU = 5,
  QVDEV_TOPO_CROSS_CPU = 6
} qvdevTopologyRelationshipEnum_t;

typedef struct qvdevTopologyRelationship_t {
  uint32_t version;
  uint32_t level; /* a qvdevTopologyRelationshipEnum_t, written only on success */
} qvdevTopologyRelationship_t;

/* Where traffic between two devices meets (qvdevInternalCheckDeviceP2P): the common
 * function's address, written only for path result 0. */
typedef struct qvdevCheckDeviceP2P_t {
  uint32_t version; /* neither read nor written */
  uint32_t domain; /* PCI address */
  uint32_t bus; /* PCI address */
  uint32_t device; /* PCI address */
  uint32_t function; /* PCI address */
} qvdevCheckDeviceP2P_t;

/* The context of findNodeByDeviceName: nodes whose name contains `pattern` are
 * counted in `found`, and the first `capacity` of them copied into `nodes`. */
typedef struct qvdevNodeNameSearch_t {
  const char *pattern;
  qvdevTopologyNode_t *nodes;
  int capacity;
  int found;
} qvdevNodeNameSearch_t;

/* The versioned topology queries. Only record versions 5 and 6 are served; any other
 * gives QVDEV_ERROR_UNSUPPORTED_API_VERSION. The version comes from the record, or from
 * the int first argument. Every failure is also stored as the thread's last error. The
 * tree is built on the first of these calls after qvdevInit (a host without a card of
 * another type than QVDEV_CARD_TYPE_PXU_B10_EDGE gets an empty tree). */
/* The CPU mask of a device from sysfs "local_cpus". cpuCount is written first, also
 * when a later step fails; QVDEV_ERROR_UNKNOWN when the file cannot be read or the host
 * has more than 32768 CPUs. */
QVDEV_API int qvdevGetDeviceAffinity(qvdevAffinity_t *affinity, int dev);
/* Binds the calling thread to every configured CPU; the device is only range-checked.
 * QVDEV_ERROR_UNKNOWN when the bind fails (the binding is then unchanged). */
QVDEV_API int qvdevClearCurrentThreadAffinity(int version, int dev);
/* Binds the calling thread to the device's CPUs; QVDEV_ERROR_UNKNOWN when the bind
 * fails (the binding is then unchanged). */
QVDEV_API int qvdevSetCurrentThreadAffinity(int version, int dev);
/* How close two devices are (a qvdevTopologyRelationshipEnum_t in `level`). Tested
 * in this order: CPU masks, domain, same function, one board (a common non-zero card
 * serial above both, skipped while QVDEV_TOPO_RELATION_EXT is set), root bus, the
 * shape below the nearest common ancestor. */
QVDEV_API int qvdevTopologyGetRelationship(qvdevTopologyRelationship_t *relationship, int first, int second);
/* The device indices (the device's own included) at relationship `level` from the
 * device, in increasing order; *count in: capacity, out: how many there are.
 * QVDEV_ERROR_INVALID_ARGUMENT for a capacity of 0, QVDEV_ERROR_INSUFFICIENT_SPACE when
 * more were found than fit (the first ones are copied). */
QVDEV_API int qvdevTopologyGetNearestDevices(int version, int level, uint64_t *count, uint64_t *devices, int dev);
/* The device indices whose CPU mask holds `cpu`; *count and the results as for
 * qvdevTopologyGetNearestDevices. One device whose mask cannot be read ends the
 * query with its result. */
QVDEV_API int qvdevTopologyGetCpuRelatedDevices(int version, int cpu, uint64_t *count, uint64_t *devices);
/* As qvdevTopologyGetRelationship for two nodes, also 128-byte copies of tree nodes.
 * A null node gives 0 with `level` untouched; the virtual root meets nothing and
 * gives relationship level 4 (QVDEV_TOPO_SAME_ROOT; or 5, 6 by the earlier tests). */
QVDEV_API int qvdevTopologyGetRelationshipByNode(qvdevTopologyRelationship_t *relationship,
                                                 qvdevTopologyNode_t *first, qvdevTopologyNode_t *second);
/* The node at a PCI address: QVDEV_ERROR_INVALID_ARGUMENT, and *node set to null, when
 * no function has it (the virtual root never matches). */
QVDEV_API int qvdevGetNodeByBDF(int version, qvdevTopologyNode_t **node, int domain, int bus, int device,
                                int function);
/* The lowest device index at a PCI address (never an instance handle);
 * QVDEV_ERROR_INVALID_ARGUMENT when none. */
QVDEV_API int qvdevGetDevIdByBDF(int version, uint32_t *dev, int domain, int bus, int device, int function);
/* The node of a device (QVDEV_ERROR_NOT_SUPPORTED for the edge devices: PXU-B10-SOM and
 * the edge card types of qvdevInternalCheckIsEdge). */
QVDEV_API int qvdevGetNodeByDevId(int version, qvdevTopologyNode_t **node, int dev);
QVDEV_API int qvdevTopologyGetVirtualRootNode(int version, qvdevTopologyNode_t **root);
/* Calls visitor for every node but the root, parents first; QVDEV_ERROR_NOT_SUPPORTED
 * when no tree was built. */
QVDEV_API int qvdevTopologyTraverseTree(int version, qvdevTopologyVisitor_t visitor, void *user);
/* The value of the node's first capability with the record's id;
 * QVDEV_ERROR_INVALID_ARGUMENT when it is absent or 0, or the node is null. */
QVDEV_API int qvdevGetNodeCapabilityInfo(qvdevNodeCapabilityInfo_t *capability, qvdevTopologyNode_t *node);
/* Copies (128 bytes each, links still pointing into the tree) the nodes whose name
 * contains `name`, in walk order; *count in: capacity, out: matches found;
 * QVDEV_ERROR_INSUFFICIENT_SPACE when more matched than fit,
 * QVDEV_ERROR_INVALID_ARGUMENT for a capacity of 0 or below. */
QVDEV_API int qvdevGetNodeByDeviceName(int version, int *count, qvdevTopologyNode_t *nodes, const char *name);
/* The lowest non-zero link capability byte (link_cap) from the device's node up to
 * the root; 0 when the device's own is 0. The byte is compared as a whole number, not
 * split into speed (bits 3:0) and width (bits 7:4): a 16 GT/s x16 link (0x04, the
 * width's low bits 0) counts as lower than a 16 GT/s x4 one (0x44). A caller that wants
 * the speed takes lowestLinkSpeed & 0xF. Handle checked first (with one rediscovery
 * for an unknown instance handle). */
QVDEV_API int qvdevGetLowestLinkSpeed(qvdevLowestLinkSpeed_t *link, int dev);
/* The NUMA node of a function from sysfs "numa_node" (negative values included);
 * QVDEV_ERROR_INVALID_ARGUMENT for a null node, QVDEV_ERROR_NOT_SUPPORTED when the file
 * is missing, QVDEV_ERROR_UNKNOWN when it is empty; a text that is not a number leaves
 * the id as it was. */
QVDEV_API int qvdevGetNUMANodeIdByTopologyNode(qvdevNUMANodeId_t *numa, qvdevTopologyNode_t *node);
/* As above for a device's node. Once the node is found the record's version word
 * reads 6, whatever the caller put there. */
QVDEV_API int qvdevGetNUMANodeIdByDevId(qvdevNUMANodeId_t *numa, int dev);

/* The CPU mask of a node's function, as qvdevGetDeviceAffinity gives it. No
 * initialisation check, builds nothing, no last-error store, the record's version is
 * neither read nor written; QVDEV_ERROR_INVALID_ARGUMENT for a null pointer. */
QVDEV_API int qvdevGetNodeAffinity(qvdevAffinity_t *affinity, qvdevTopologyNode_t *node);
/* The nearest strict ancestor of `first` that is also one of `second` (at worst the
 * virtual root); null for a null node or when there is none. */
QVDEV_API qvdevTopologyNode_t *findSameParent(qvdevTopologyNode_t *first, qvdevTopologyNode_t *second);
/* Whether a port of the device reports connect type 1 in its remote information.
 * *connected is 0 unless one does; a port query that fails ends the call with its
 * result (QVDEV_ERROR_NOT_SUPPORTED for a disabled port). No initialisation check, no
 * last-error store of its own; QVDEV_ERROR_INVALID_ARGUMENT for a null pointer. */
QVDEV_API int qvdevInternalCheckPXULinkConnectType(int *connected, int dev);
/* How traffic between two devices travels: *result 0 through a common function (its
 * address in the record), 1 blocked by ACS redirection below it, 2 through the root
 * complex, 3 for the same handle twice (before any other check). Otherwise the
 * result of the node look-up, with nothing written. No last-error store of its own;
 * QVDEV_ERROR_INVALID_ARGUMENT for a null pointer. */
QVDEV_API int qvdevInternalCheckDeviceP2P(qvdevCheckDeviceP2P_t *path, int *result, int first, int second);

/* Builds the tree now if it is not built; always 0. */
QVDEV_API int qvdevInternalTopologyInit(void);
/* Prints the tree to standard output (bridges in colour); builds nothing; 0. */
QVDEV_API int qvdevPrintTopology(void);
/* The serial number of the card at a PCI address, from the driver. No initialisation
 * check, no last-error store; QVDEV_ERROR_INVALID_ARGUMENT for a null serial; the
 * serial is left as it was when the driver knows no card there. */
QVDEV_API int qvdevGetSnbyBDF(int domain, int bus, int device, int function, uint64_t *serial);
/* Asks the driver to set up its peer-to-peer topology. QVDEV_ERROR_UNINITIALIZED before
 * qvdevInit (stored); a refused request gives QVDEV_ERROR_NOT_SUPPORTED (EOPNOTSUPP),
 * QVDEV_ERROR_NO_PERMISSION (EACCES) or QVDEV_ERROR_UNKNOWN, not stored. */
QVDEV_API int qvdevInitP2PTopology(int argument);
/* One identification attribute ("class", "device", "vendor", "subsystem_device" or
 * "subsystem_vendor") of the function at "DDDD:BB:DD.F"; 0xFFFFFFFF when unreadable
 * or for another attribute or address form. */
QVDEV_API uint32_t qvdevGetNodeInfo(const char *address, const char *attribute);

/* Tree building blocks. createTree builds the nodes below `node` from sysfs and links
 * them in. It takes the library's start lock (the one that
 * qvdevInit, qvdevRelease, a rediscovery and the build of the library's tree hold), so
 * it waits for them, and from then on the address lookups of the library's tree walk
 * the tree instead of its address index, so that they find nodes added to it. The
 * others take no lock. Change nodes of the library's tree (with createTree or
 * releaseTreeNode) only while no topology query, build or release runs; nodes of your
 * own you may change at any time. */
QVDEV_API void createTree(qvdevTopologyNode_t *node);
QVDEV_API int isPCIDeviceFolder(const char *name);
QVDEV_API uint32_t getCapRegValue(qvdevTopologyNode_t *node);
QVDEV_API void getCapability(qvdevTopologyNode_t *node);
/* Frees a node of the library's tree with its subtree, without unlinking it. */
QVDEV_API void releaseTreeNode(qvdevTopologyNode_t *node);

/* Walks, none of which stores a last error. traverseTree gives 1 when the walk ran to
 * its end, 0 when a visitor stopped it; a null start gives 1 without a call.
 * traverseTreeByBDF gives the first match in pre-order, never the virtual root. */
QVDEV_API qvdevTopologyNode_t *traverseTreeByBDF(qvdevTopologyNode_t *start, int domain, int bus, int device,
                                                 int function);
QVDEV_API int traverseTree(qvdevTopologyNode_t *start, qvdevTopologyVisitor_t visitor, void *user);
/* The visitor of the name search; `context` is a qvdevNodeNameSearch_t. Always 1. */
QVDEV_API int findNodeByDeviceName(qvdevTopologyNode_t *node, void *context);

/* ==== On-card messaging ======================================================= */

/* Every wait for a card is bounded. A command (ipcm_exec_cmd, qvdevInternalExecCmd)
 * gives up after 30 s in which the card sent nothing, each message of its output
 * starting the 30 s again; within the messaging library a request awaiting its
 * response and a call given a time-out of 0 wait at most 30 s, and the calls of the
 * card's network services (the PXU-Link counters and port status that the card's
 * processor keeps) at most 5 s. No variable changes these bounds. */

/* What a card sends a messaging endpoint while a command runs reaches this callback
 * on the endpoint's receive thread: the endpoint, the message's context token, its
 * payload (not terminated) and length, and the sender's rpmsg address. Its result is
 * only logged. */
typedef int (*IpcmRxCallback)(uint64_t endpoint, uint64_t ctx_token, const void *payload, uint32_t length,
                              uint32_t src_addr);

/* Runs the command text `cmd` on the processor of the card whose messaging node is
 * "/dev/quorvalen_ipcm<ipcm_id>", handing the output it streams to `output` (which may
 * be null), and returns the command's 4-byte answer. Negative errno-style results, not
 * library result codes: -16 no endpoint could be opened (also before qvdevInit), -22
 * a null text, a text above 959 characters or an answer shorter than 4 bytes, -110
 * the card stayed silent for 30 s, -32 the card went away; other negatives from
 * sending. No last-error store. */
QVDEV_API int ipcm_exec_cmd(uint32_t ipcm_id, const char *cmd, IpcmRxCallback output);

/* The node number N of the device's node "/dev/quorvalen_devN", which also numbers the
 * card's messaging node, into *node. QVDEV_ERROR_INVALID_DEVICE_ID when the handle
 * names no device or instance of the current map (no rediscovery), or when its node is
 * not such a node: an instance reached through a capability node has none. */
QVDEV_API int qvdevGetNodeIdByCardId(uint32_t *node, int dev);

/* Runs `cmd` on the processor of the device's card as ipcm_exec_cmd does; `callback` is
 * an IpcmRxCallback as a 64-bit value (0 for none) that gets the command's output. No
 * initialisation check of its own: QVDEV_ERROR_NO_DEVICES, not stored as the last
 * error, when the device has no node number (the node lookup has stored its failure).
 * Then QVDEV_SUCCESS when the card answers 0; QVDEV_ERROR_INVALID_ARGUMENT for a null
 * or too long text; QVDEV_ERROR_MALLOC when memory ran out; QVDEV_ERROR_UNKNOWN for any
 * other answer or failure (no endpoint, the card silent or gone). Those are stored. */
QVDEV_API int qvdevInternalExecCmd(const char *cmd, uint64_t callback, int dev);

#ifdef __cplusplus
}
#endif

/* ==== Layout pins ============================================================= */

/* The one list of the records' sizes and of the offsets that the library and its
 * callers rely on, in the order the records are declared: a record whose layout moved
 * stops the compile of every program that includes this header. C++ and C11 pin with
 * their static assertions; C99 has none, so there a pin is an array type whose size
 * turns negative when the pin fails (same check, and no pedantic warning). */
#if defined(__cplusplus)
#define QVDEV_LAYOUT_PIN(condition, type) static_assert(condition, #type " layout")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QVDEV_LAYOUT_PIN(condition, type) _Static_assert(condition, #type " layout")
#else
#define QVDEV_LAYOUT_PIN_NAME_(type, line) type##_layout_pin_##line
#define QVDEV_LAYOUT_PIN_NAME(type, line) QVDEV_LAYOUT_PIN_NAME_(type, line)
#define QVDEV_LAYOUT_PIN(condition, type) \
  typedef char QVDEV_LAYOUT_PIN_NAME(type, __LINE__)[(condition) ? 1 : -1]
#endif
#define QVDEV_RECORD_SIZE(type, size) QVDEV_LAYOUT_PIN(sizeof(type) == (size), type)
#define QVDEV_RECORD_OFFSET(type, field, at) QVDEV_LAYOUT_PIN(offsetof(type, field) == (at), type)

QVDEV_RECORD_SIZE(qvdevVersionInfo_t, 28);
QVDEV_RECORD_SIZE(qvdevLibVersion_t, 16);
QVDEV_RECORD_SIZE(qvdevDeviceCount_t, 8);
QVDEV_RECORD_SIZE(qvdevCardSN_t, 24);
QVDEV_RECORD_SIZE(qvdevCardForm_t, 16);
QVDEV_RECORD_SIZE(qvdevCoreCount_t, 8);
QVDEV_RECORD_SIZE(qvdevClusterCount_t, 8);
QVDEV_RECORD_SIZE(qvdevCardName_t, 8);
QVDEV_RECORD_SIZE(qvdevChipId_t, 8);
QVDEV_RECORD_SIZE(qvdevSecuremode_t, 40);
QVDEV_RECORD_SIZE(qvdevPCIeFirmwareVersion_t, 12);
QVDEV_RECORD_SIZE(qvdevPCIeInfo_t, 48);
QVDEV_RECORD_SIZE(qvdevDDRInfo_t, 16);
QVDEV_RECORD_SIZE(qvdevBAR4MemoryInfo_t, 24);
QVDEV_RECORD_SIZE(qvdevUUID_t, 56);
QVDEV_RECORD_SIZE(qvdevCardPartNumber_t, 36);
QVDEV_RECORD_SIZE(qvdevChassisList1Entry_t, 56);
QVDEV_RECORD_SIZE(qvdevChassisList2Entry_t, 56);
QVDEV_RECORD_SIZE(qvdevChassisList3Entry_t, 68);
QVDEV_RECORD_SIZE(qvdevChassisInfo_t, 1408);
QVDEV_RECORD_OFFSET(qvdevChassisInfo_t, ip_addr, 1366);
QVDEV_RECORD_SIZE(qvdevChassisInfoV2_t, 1568);
QVDEV_RECORD_OFFSET(qvdevChassisInfoV2_t, card_ext_text, 1406);
QVDEV_RECORD_OFFSET(qvdevChassisInfoV2_t, reserved0, 1440);
QVDEV_RECORD_SIZE(qvdevMaxPCIInfo_t, 12);
QVDEV_RECORD_SIZE(qvdevCurrentPCIInfo_t, 12);
QVDEV_RECORD_SIZE(qvdevPCIethroughput_t, 24);
QVDEV_RECORD_OFFSET(qvdevPCIethroughput_t, pcieRead, 8);
QVDEV_RECORD_SIZE(qvdevPCIethroughputV2_t, 104);
QVDEV_RECORD_OFFSET(qvdevPCIethroughputV2_t, timestamp, 32);
QVDEV_RECORD_OFFSET(qvdevPCIethroughputV2_t, reserved, 40);
QVDEV_RECORD_SIZE(qvdevPcieReplayCounter_t, 8);
QVDEV_RECORD_SIZE(qvdevDeviceState_t, 8);
QVDEV_RECORD_SIZE(qvdevResetDevice_t, 8);
QVDEV_RECORD_SIZE(qvdevCardHealthState_t, 16);
QVDEV_RECORD_SIZE(qvdevCardHeartbeatCount_t, 8);
QVDEV_RECORD_SIZE(qvdevCodecTurbo_t, 8);
QVDEV_RECORD_SIZE(qvdevMemoryUsage_t, 216);
QVDEV_RECORD_OFFSET(qvdevMemoryUsage_t, physicalMemoryTotal, 8);
QVDEV_RECORD_OFFSET(qvdevMemoryUsage_t, channelMemoryUsed, 48);
QVDEV_RECORD_OFFSET(qvdevMemoryUsage_t, extMemory1, 208);
QVDEV_RECORD_SIZE(qvdevMemoryUsageV2_t, 48);
QVDEV_RECORD_OFFSET(qvdevMemoryUsageV2_t, extMemory2, 16);
QVDEV_RECORD_OFFSET(qvdevMemoryUsageV2_t, extMemory1, 40);
QVDEV_RECORD_SIZE(qvdevArmOsMemoryUsage_t, 24);
QVDEV_RECORD_OFFSET(qvdevArmOsMemoryUsage_t, osMemoryUsed, 16);
QVDEV_RECORD_SIZE(qvdevFastAlloc_t, 12);
QVDEV_RECORD_SIZE(qvdevECCInfo_t, 72);
QVDEV_RECORD_OFFSET(qvdevECCInfo_t, singleBitErrors, 8);
QVDEV_RECORD_OFFSET(qvdevECCInfo_t, extErrors, 64);
QVDEV_RECORD_SIZE(eccErrorEntry, 24);
QVDEV_RECORD_OFFSET(eccErrorEntry, entry_count, 16);
QVDEV_RECORD_SIZE(qvdevECCInfoEx_t, 72);
QVDEV_RECORD_OFFSET(qvdevECCInfoEx_t, entryList2, 64);
QVDEV_RECORD_SIZE(qvdevMemEccCounter_t, 160);
QVDEV_RECORD_OFFSET(qvdevMemEccCounter_t, extCounter1, 24);
QVDEV_RECORD_OFFSET(qvdevMemEccCounter_t, reserved, 64);
QVDEV_RECORD_SIZE(qvdevCRCInfo_t, 24);
QVDEV_RECORD_OFFSET(qvdevCRCInfo_t, die2dieCrcErrors, 8);
QVDEV_RECORD_SIZE(qvdevParityError_t, 8);
QVDEV_RECORD_SIZE(qvdevEccMode_t, 8);
QVDEV_RECORD_SIZE(qvdevRetiredPagesStatus_t, 12);
QVDEV_RECORD_SIZE(qvdevRetiredPages_t, 4112);
QVDEV_RECORD_OFFSET(qvdevRetiredPages_t, pageAddress, 16);
QVDEV_RECORD_SIZE(qvdevRetiredPagesOperation_t, 8);
QVDEV_RECORD_SIZE(qvdevRemappedRows_t, 20);
QVDEV_RECORD_SIZE(qvdevRemappedRowsV2_t, 24);
QVDEV_RECORD_SIZE(qvdevAddressSwaps_t, 24);
QVDEV_RECORD_SIZE(qvdevRepairStatus_t, 8);
QVDEV_RECORD_SIZE(qvdevXidStatus_t, 132);
QVDEV_RECORD_SIZE(qvdevSetXidStatus_t, 16);
QVDEV_RECORD_SIZE(qvdevClearXidError_t, 12);
QVDEV_RECORD_SIZE(qvdevXidError_t, 140);
QVDEV_RECORD_OFFSET(qvdevXidError_t, xidList, 12);
QVDEV_RECORD_SIZE(qvdevXidErrorV2_t, 520);
QVDEV_RECORD_OFFSET(qvdevXidErrorV2_t, xidSupported, 8);
QVDEV_RECORD_OFFSET(qvdevXidErrorV2_t, xidCounter, 264);
QVDEV_RECORD_SIZE(qvdevEventData_t, 104);
QVDEV_RECORD_OFFSET(qvdevEventData_t, deviceHandle, 4);
QVDEV_RECORD_OFFSET(qvdevEventData_t, data, 8);
QVDEV_RECORD_OFFSET(qvdevEventData_t, type, 16);
QVDEV_RECORD_OFFSET(qvdevEventData_t, auxData, 24);
QVDEV_RECORD_SIZE(qvdevPowerInfo_t, 32);
QVDEV_RECORD_OFFSET(qvdevPowerInfo_t, max_power_decimal, 20);
QVDEV_RECORD_OFFSET(qvdevPowerInfo_t, tdp, 24);
QVDEV_RECORD_OFFSET(qvdevPowerInfo_t, instantaneous_power_decimal, 28);
QVDEV_RECORD_SIZE(qvdevDevicePower_t, 32);
QVDEV_RECORD_SIZE(qvdevPowerInfoV2_t, 20);
QVDEV_RECORD_OFFSET(qvdevPowerInfoV2_t, tdp, 12);
QVDEV_RECORD_OFFSET(qvdevPowerInfoV2_t, maxpower, 16);
QVDEV_RECORD_SIZE(qvdevPowerManagementLimitationRange_t, 12);
QVDEV_RECORD_OFFSET(qvdevPowerManagementLimitationRange_t, min_power_cap, 4);
QVDEV_RECORD_OFFSET(qvdevPowerManagementLimitationRange_t, tdp, 8);
QVDEV_RECORD_SIZE(qvdevPowerManagementDefaultLimitation_t, 8);
QVDEV_RECORD_OFFSET(qvdevPowerManagementDefaultLimitation_t, tdp, 4);
QVDEV_RECORD_SIZE(qvdevTemperatureInfo_t, 152);
QVDEV_RECORD_OFFSET(qvdevTemperatureInfo_t, group, 8);
QVDEV_RECORD_OFFSET(qvdevTemperatureInfo_t, memory_die, 88);
QVDEV_RECORD_OFFSET(qvdevTemperatureInfo_t, other, 120);
QVDEV_RECORD_SIZE(qvdevDeviceTemperature_t, 152);
QVDEV_RECORD_SIZE(qvdevFanSpeedInfo_t, 124);
QVDEV_RECORD_OFFSET(qvdevFanSpeedInfo_t, fan_speeds, 12);
QVDEV_RECORD_SIZE(qvdevVoltageInfo_t, 40);
QVDEV_RECORD_SIZE(qvdevCurrentInfo_t, 76);
QVDEV_RECORD_OFFSET(qvdevCurrentInfo_t, reserved, 12);
QVDEV_RECORD_SIZE(qvdevMemoryDieCount_t, 8);
QVDEV_RECORD_SIZE(qvdevOverTemperatureInfo_t, 16);
QVDEV_RECORD_OFFSET(qvdevOverTemperatureInfo_t, over_temp_poweroff_temp, 12);
QVDEV_RECORD_SIZE(qvdevPerformanceThrottleReason_t, 28);
QVDEV_RECORD_SIZE(qvdevAdjustFrequencyInfo_t, 12);
QVDEV_RECORD_OFFSET(qvdevAdjustFrequencyInfo_t, adjust_frequency, 4);
QVDEV_RECORD_SIZE(qvdevFrequencyInfo_t, 68);
QVDEV_RECORD_OFFSET(qvdevFrequencyInfo_t, freq_list, 16);
QVDEV_RECORD_OFFSET(qvdevFrequencyInfo_t, aux_freq, 56);
QVDEV_RECORD_OFFSET(qvdevFrequencyInfo_t, max_ipu_freq, 64);
QVDEV_RECORD_SIZE(qvdevPXUFrequencyRange_t, 12);
QVDEV_RECORD_SIZE(qvdevPXUFrequencyStatus_t, 8);
QVDEV_RECORD_SIZE(qvdevSupportedIpuFrequency_t, 8);
QVDEV_RECORD_SIZE(qvdevDeviceUtilizationInfo_t, 328);
QVDEV_RECORD_OFFSET(qvdevDeviceUtilizationInfo_t, core_util, 8);
QVDEV_RECORD_SIZE(qvdevTinyCoreUtilization_t, 48);
QVDEV_RECORD_OFFSET(qvdevTinyCoreUtilization_t, tinycore_util, 8);
QVDEV_RECORD_SIZE(qvdevDeviceCPUUtilization_t, 88);
QVDEV_RECORD_OFFSET(qvdevDeviceCPUUtilization_t, core_util, 7);
QVDEV_RECORD_SIZE(qvdevDeviceCPUUtilizationV2_t, 2088);
QVDEV_RECORD_OFFSET(qvdevDeviceCPUUtilizationV2_t, core_util, 7);
QVDEV_RECORD_OFFSET(qvdevDeviceCPUUtilizationV2_t, core_detail, 39);
QVDEV_RECORD_SIZE(qvdevDeviceCPUSamplingInterval_t, 8);
QVDEV_RECORD_SIZE(qvdevImageCodecUtilization_t, 88);
QVDEV_RECORD_SIZE(qvdevScalerUtilization_t, 88);
QVDEV_RECORD_SIZE(qvdevVideoCodecUtilization_t, 256);
QVDEV_RECORD_OFFSET(qvdevVideoCodecUtilization_t, encoder_count, 88);
QVDEV_RECORD_OFFSET(qvdevVideoCodecUtilization_t, decoder_util, 176);
QVDEV_RECORD_SIZE(qvdevProcessInfo_t, 24);
QVDEV_RECORD_OFFSET(qvdevProcessInfo_t, phy_memused, 8);
QVDEV_RECORD_SIZE(qvdevProcessUtilization_t, 28);
QVDEV_RECORD_OFFSET(qvdevProcessUtilization_t, ext_util, 12);
QVDEV_RECORD_OFFSET(qvdevProcessUtilization_t, mem_util, 24);
QVDEV_RECORD_SIZE(qvdevDeviceMaxPerformance_t, 96);
QVDEV_RECORD_OFFSET(qvdevDeviceMaxPerformance_t, peak_value, 8);
QVDEV_RECORD_SIZE(qvdevSetPower_t, 32);
QVDEV_RECORD_SIZE(qvdevPowerManagementLimitation_t, 8);
QVDEV_RECORD_SIZE(qvdevSetDefault_t, 4);
QVDEV_RECORD_SIZE(qvdevSetFrequency_t, 12);
QVDEV_RECORD_SIZE(qvdevSetIpuFrequency_t, 12);
QVDEV_RECORD_SIZE(qvdevPXULinkVersion_t, 16);
QVDEV_RECORD_SIZE(qvdevPXULinkStatus_t, 16);
QVDEV_RECORD_SIZE(qvdevPXULinkSpeedInfo_t, 12);
QVDEV_RECORD_SIZE(qvdevPXULinkCapability_t, 12);
QVDEV_RECORD_SIZE(qvdevPXULinkCounter_t, 152);
QVDEV_RECORD_OFFSET(qvdevPXULinkCounter_t, cntr_rd_byte, 8);
QVDEV_RECORD_OFFSET(qvdevPXULinkCounter_t, err_rd_err_pkg, 96);
QVDEV_RECORD_OFFSET(qvdevPXULinkCounter_t, ext_counter, 120);
QVDEV_RECORD_SIZE(qvdevResetPXULinkCounter_t, 8);
QVDEV_RECORD_SIZE(qvdevPXULinkPortMode_t, 12);
QVDEV_RECORD_SIZE(qvdevPXULinkOverRoCECtrl_t, 12);
QVDEV_RECORD_SIZE(qvdevPXULinkPortIP_t, 48);
QVDEV_RECORD_OFFSET(qvdevPXULinkPortIP_t, ip, 5);
QVDEV_RECORD_SIZE(qvdevPXULinkRemoteInfo_t, 376);
QVDEV_RECORD_OFFSET(qvdevPXULinkRemoteInfo_t, uuid, 48);
QVDEV_RECORD_OFFSET(qvdevPXULinkRemoteInfo_t, dev_ip_version, 88);
QVDEV_RECORD_OFFSET(qvdevPXULinkRemoteInfo_t, type, 96);
QVDEV_RECORD_OFFSET(qvdevPXULinkRemoteInfo_t, remote_ext, 104);
QVDEV_RECORD_OFFSET(qvdevPXULinkRemoteInfo_t, ext_u32, 112);
QVDEV_RECORD_OFFSET(qvdevPXULinkRemoteInfo_t, ext_bytes, 118);
QVDEV_RECORD_SIZE(qvdevPXULinkDevSN_t, 136);
QVDEV_RECORD_OFFSET(qvdevPXULinkDevSN_t, ba_sn, 72);
QVDEV_RECORD_SIZE(qvdevOpticalInfo_t, 432);
QVDEV_RECORD_OFFSET(qvdevOpticalInfo_t, vendor_oui, 51);
QVDEV_RECORD_OFFSET(qvdevOpticalInfo_t, wavelength, 56);
QVDEV_RECORD_OFFSET(qvdevOpticalInfo_t, lane_count, 116);
QVDEV_RECORD_OFFSET(qvdevOpticalInfo_t, rx_power_threshold, 344);
QVDEV_RECORD_OFFSET(qvdevOpticalInfo_t, tx_los, 360);
QVDEV_RECORD_SIZE(qvdevQsfpddStatus_t, 36);
QVDEV_RECORD_SIZE(qvdevPXULinkBasicCounter_t, 48);
QVDEV_RECORD_SIZE(qvdevPXULinkFlowCtrlCounter_t, 144);
QVDEV_RECORD_OFFSET(qvdevPXULinkFlowCtrlCounter_t, kind1Counter, 72);
QVDEV_RECORD_SIZE(qvdevPXULinkCongestionCtrlCounter_t, 8);
QVDEV_RECORD_SIZE(qvdevPXULinkErrorCounter_t, 40);
QVDEV_RECORD_SIZE(qvdevPXULinkEventCounter_t, 24);
QVDEV_RECORD_SIZE(qvdevPXULinkTaskStatsCounter_t, 16);
QVDEV_RECORD_SIZE(qvdevPXULinkCounterExt_t, 168);
QVDEV_RECORD_OFFSET(qvdevPXULinkCounterExt_t, txPfcOkPkt, 72);
QVDEV_RECORD_OFFSET(qvdevPXULinkCounterExt_t, rxRocePkt, 144);
QVDEV_RECORD_SIZE(qvdevPXULinkStatusV2_t, 12);
QVDEV_RECORD_SIZE(qvdevComputeMode_t, 8);
QVDEV_RECORD_SIZE(qvdevSRIOVMode_t, 8);
QVDEV_RECORD_SIZE(qvdevPimMode_t, 8);
QVDEV_RECORD_SIZE(qvdevSPXUMode_t, 8);
QVDEV_RECORD_SIZE(qvdevPimMask_t, 32);
QVDEV_RECORD_OFFSET(qvdevPimMask_t, mask, 8);
QVDEV_RECORD_SIZE(qvdevCardVfState_t, 8);
QVDEV_RECORD_SIZE(qvdevDockerParam_t, 516);
QVDEV_RECORD_OFFSET(qvdevDockerParam_t, param, 4);
QVDEV_RECORD_SIZE(qvdevPxuInstancePlacement_t, 12);
QVDEV_RECORD_SIZE(qvdevPxuInstanceProfileInfo_t, 128);
QVDEV_RECORD_OFFSET(qvdevPxuInstanceProfileInfo_t, name, 28);
QVDEV_RECORD_SIZE(qvdevPxuInstanceInfo_t, 1016);
QVDEV_RECORD_OFFSET(qvdevPxuInstanceInfo_t, instanceUuid, 16);
QVDEV_RECORD_OFFSET(qvdevPxuInstanceInfo_t, instanceValues, 56);
QVDEV_RECORD_OFFSET(qvdevPxuInstanceInfo_t, profileValues, 84);
QVDEV_RECORD_OFFSET(qvdevPxuInstanceInfo_t, profileName, 104);
QVDEV_RECORD_OFFSET(qvdevPxuInstanceInfo_t, instanceName, 404);
QVDEV_RECORD_SIZE(qvdevSPxuProfileIdInfo_t, 520);
QVDEV_RECORD_SIZE(qvdevSPxuProfileInfo_t, 144);
QVDEV_RECORD_OFFSET(qvdevSPxuProfileInfo_t, quota, 116);
QVDEV_RECORD_OFFSET(qvdevSPxuProfileInfo_t, quota64, 128);
QVDEV_RECORD_SIZE(qvdevCreateSPxuProfileInfo_t, 16);
QVDEV_RECORD_SIZE(qvdevUpdateSPxuInstanceQuota_t, 16);
QVDEV_RECORD_SIZE(qvdevSPxuInstanceInfo_t, 904);
QVDEV_RECORD_OFFSET(qvdevSPxuInstanceInfo_t, instance_values, 52);
QVDEV_RECORD_OFFSET(qvdevSPxuInstanceInfo_t, profile_name, 68);
QVDEV_RECORD_OFFSET(qvdevSPxuInstanceInfo_t, instance_name, 168);
QVDEV_RECORD_OFFSET(qvdevSPxuInstanceInfo_t, instance_data, 268);
QVDEV_RECORD_OFFSET(qvdevSPxuInstanceInfo_t, quota, 368);
QVDEV_RECORD_OFFSET(qvdevSPxuInstanceInfo_t, quota64, 376);
QVDEV_RECORD_SIZE(qvdevVMcheck_t, 8);
QVDEV_RECORD_SIZE(qvdevFieldValue_t, 48);
QVDEV_RECORD_OFFSET(qvdevFieldValue_t, value, 8);
QVDEV_RECORD_OFFSET(qvdevFieldValue_t, valueType, 16);
QVDEV_RECORD_OFFSET(qvdevFieldValue_t, latency, 24);
QVDEV_RECORD_OFFSET(qvdevFieldValue_t, timestamp, 32);
QVDEV_RECORD_OFFSET(qvdevFieldValue_t, index, 40);
QVDEV_RECORD_SIZE(qvdevCapabilityNode_t, 16);
QVDEV_RECORD_SIZE(qvdevTopologyNode_t, 128);
QVDEV_RECORD_SIZE(qvdevAffinity_t, 8 + 4 * QVDEV_AFFINITY_MASK_WORDS);
QVDEV_RECORD_SIZE(qvdevNUMANodeId_t, 8);
QVDEV_RECORD_SIZE(qvdevNodeCapabilityInfo_t, 8);
QVDEV_RECORD_SIZE(qvdevLowestLinkSpeed_t, 8);
QVDEV_RECORD_SIZE(qvdevTopologyRelationship_t, 8);
QVDEV_RECORD_SIZE(qvdevCheckDeviceP2P_t, 20);
QVDEV_RECORD_SIZE(qvdevNodeNameSearch_t, 24);

#endif /* QVDEV_H */
