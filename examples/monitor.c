/* A monitor of every area a monitoring tool shows, for each device: identity, PCIe,
 * power and temperature, memory and ECC, utilisation and processes, one batch of field
 * values, PXU-Link ports with their peers, optical modules and QSFP-DD cages, partition
 * instances and the PCI topology; then an event wait with a time-out. It samples the
 * counters twice, a second apart, and shows their rates.
 * A query that fails prints the name of its result instead of a value. Values the
 * library passes on from the driver are shown with the words "driver units". */
#define _POSIX_C_SOURCE 200809L /* clock_gettime and nanosleep under a strict C standard */

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qvdev.h"

/* Prints a report on each device from library queries, then waits on events. main starts the
   library, samples the counters of each device, pauses, samples again, and only then walks the
   devices, handing both samples to the sections that show rates. The sections otherwise share no
   state: each asks its own queries and prints at once, so a failed query costs only its own lines.
   Everything between qvdevInit and qvdevRelease depends on that order, the event handle included.
   This macro is the version word put into records before a query reads it. */
#define V QVDEV_RECORD_VERSION
/* Bounds the sample arrays and the port table in main; devices past it are counted in the heading
   but not shown. */
#define MAX_DEVICES 64

/* Turns a result into a condition: on failure it prints the result's name under the label in the
   value column and returns 0, so callers can write the success line behind it or chain queries
   with &&. */
static int answered(const char *what, int result) {
  if (result != QVDEV_SUCCESS) printf("  %-16s %s\n", what, qvdevGetErrorString(result));
  return result == QVDEV_SUCCESS;
}

/* Seconds on the monotonic clock, which setting the wall clock does not move, so differences
   between two calls are usable as intervals. 5 s and 250000000 ns give 5.25. */
static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The counters sampled twice, for rates. */
struct sample {
  /* Taken before the counters are read; the heartbeat and link rates divide by the difference of
     two of these. */
  double at;
  qvdevPCIethroughputV2_t pcie;
  qvdevCardHeartbeatCount_t heartbeat;
  qvdevPXULinkCounter_t link[8];
  /* Nonzero where the port's counters were read. A rate needs both samples, since a failed read
     leaves zeros that would look like a counter value. */
  int link_ok[8];
};

/* Clears the sample first, so ports beyond the device's count, or beyond the eight slots, stay
   marked as not read. */
static void take_sample(int dev, int ports, struct sample *s) {
  memset(s, 0, sizeof *s);
  s->at = now_seconds();
  /* This record has no version word to set. The library zeroes it when the request fails, so the
     result is not tested here; pcie() copes with a zero interval. */
  qvdevGetPCIethroughputV2(&s->pcie, dev);
  s->heartbeat.version = V;
  qvdevGetCardHeartbeatCount(&s->heartbeat, dev);
  for (int port = 0; port < ports && port < 8; ++port) {
    s->link[port].version = V;
    s->link_ok[port] = qvdevGetPXULinkCounter(&s->link[port], dev, (uint32_t)port) == QVDEV_SUCCESS;
  }
}

/* Static card data. Each initialiser sets the version word and leaves the other members zero. */
static void identity(int dev) {
  qvdevCardName_t name = {.version = V};
  qvdevCardSN_t sn = {.version = V};
  qvdevCardPartNumber_t part = {.version = V};
  qvdevVersionInfo_t versions = {.version = V};
  qvdevUUID_t uuid = {.version = V};
  qvdevCoreCount_t cores = {.version = V};
  qvdevClusterCount_t clusters = {.version = V};

  printf(" identity\n");
  if (answered("model", qvdevGetCardName(&name, dev)))
    printf("  %-16s %s (card type %u)\n", "model", qvdevGetCardNameString((int)name.cardName), name.cardName);
  if (answered("serial", qvdevGetCardSN(&sn, dev)))
    printf("  %-16s 0x%llx\n", "serial", (unsigned long long)sn.serialNumber);
  /* The part number fills up to 32 bytes and may lack a terminator, so the precision limits how
     far printf reads. */
  if (answered("part number", qvdevGetCardPartNumber(&part, dev)))
    printf("  %-16s %.*s\n", "part number", (int)sizeof(part.partNumber), part.partNumber);
  if (answered("UUID", qvdevGetUUID(&uuid, dev))) printf("  %-16s %s\n", "UUID", uuid.uuidString);
  if (answered("versions", qvdevGetVersionInfo(&versions, dev)))
    printf("  %-16s firmware %u.%u.%u, driver %u.%u.%u\n", "versions", versions.mcuMajor, versions.mcuMinor,
           versions.mcuBuild, versions.driverMajor, versions.driverMinor, versions.driverBuild);
  /* The clusters are asked only when the cores were answered; a failure of either prints one line
     and drops the combined one. */
  if (answered("cores", qvdevGetCoreCount(&cores, dev)) && answered("clusters", qvdevGetClusterCount(&clusters, dev)))
    printf("  %-16s %u cores in %u clusters\n", "compute", cores.coreCount, clusters.clusterCount);
}

/* Shows the state now, and the heartbeat rate from the two samples a and b, a being the earlier. */
static void health(int dev, const struct sample *a, const struct sample *b) {
  qvdevDeviceState_t state = {.version = V};
  qvdevCardHealthState_t card = {.version = V};

  printf(" health\n");
  if (answered("state", qvdevGetDeviceState(&state, dev))) printf("  %-16s %u (driver coding)\n", "state", state.state);
  if (answered("health", qvdevGetCardHealthState(&card, dev)))
    printf("  %-16s %s: card state %u, health code %u (driver coding)\n", "health",
           card.cardState == 0 && card.healthCode == 0 ? "healthy" : "FAILING", card.cardState, card.healthCode);
  /* The subtraction is done in 32 unsigned bits, so a counter that wraps between the samples still
     gives the right growth: from 4294967290 to 4 is 10 beats. */
  printf("  %-16s %u, %.1f per second\n", "heartbeat", b->heartbeat.heartbeatCount,
         (double)(b->heartbeat.heartbeatCount - a->heartbeat.heartbeatCount) / (b->at - a->at));
}

/* Shows the link as it is now against its maximum, and traffic rates from the totals in the two
   samples. */
static void pcie(int dev, const struct sample *a, const struct sample *b) {
  qvdevPCIeInfo_t info = {.version = V};
  qvdevMaxPCIInfo_t max = {.version = V};
  qvdevCurrentPCIInfo_t now = {.version = V};
  qvdevPcieReplayCounter_t replays = {.version = V};

  printf(" PCIe\n");
  if (answered("address", qvdevGetPCIeInfo(&info, dev)))
    printf("  %-16s %04x:%02x:%02x.%x, vendor 0x%04x device 0x%04x, slot %s\n", "address", info.pciDomain,
           info.pciBus, info.pciDevice, info.pciFunction, info.vendorId, info.deviceId, info.physicalSlot);
  /* The maximum is asked only after the current link was answered, so a card that refuses both
     prints a single failure line. */
  if (answered("link", qvdevGetCurrentPCIInfo(&now, dev)) && answered("link", qvdevGetMaxPCIInfo(&max, dev)))
    printf("  %-16s speed %u x%u, maximum speed %u x%u (speed in driver units)\n", "link", now.currentSpeed,
           now.currentWidth, max.maxSpeed, max.maxWidth);
  /* The driver's timestamp dates the totals: their growth over its interval is a rate. */
  const double seconds = (double)(b->pcie.timestamp - a->pcie.timestamp) / 1e6;
  /* The interval comes from the driver's own timestamps, taken as microseconds, not from the
     sample times. Totals that grew by 3000 while the timestamp grew by 2000000 show 1500 per
     second. When the timestamps do not differ, for instance because both are zero, 0.0 is printed
     instead of dividing by zero. */
  printf("  %-16s read %llu, write %llu (driver units); totals grew by %.0f and %.0f per second of the\n"
         "  %-16s driver's timestamp (%.2f s between the samples)\n",
         "traffic", (unsigned long long)b->pcie.pcieRead, (unsigned long long)b->pcie.pcieWrite,
         seconds > 0 ? (double)(b->pcie.pcieTotalRead - a->pcie.pcieTotalRead) / seconds : 0.0,
         seconds > 0 ? (double)(b->pcie.pcieTotalWrite - a->pcie.pcieTotalWrite) / seconds : 0.0, "", seconds);
  if (answered("replays", qvdevGetPcieReplayCounter(&replays, dev)))
    printf("  %-16s %u replays\n", "replays", replays.replayCounter);
}

/* Prints the readings as the driver gives them; whole and decimal parts are joined as text, so 75
   and 5 show as 75.5. */
static void power(int dev) {
  qvdevPowerInfo_t power = {.version = V};
  qvdevTemperatureInfo_t temperature = {.version = V};
  qvdevFanSpeedInfo_t fans = {.version = V};
  qvdevFrequencyInfo_t clocks = {.version = V};

  printf(" power and temperature (driver units)\n");
  if (answered("power", qvdevGetPowerInfo(&power, dev)))
    printf("  %-16s %u.%u of %u, instantaneous %u.%u, TDP %u\n", "power", power.power_usage,
           power.power_usage_decimal, power.max_power, power.instantaneous_power, power.instantaneous_power_decimal,
           power.tdp);
  if (answered("temperature", qvdevGetTemperatureInfo(&temperature, dev))) {
    printf("  %-16s %d", "temperature", temperature.primary);
    /* -100 marks a sensor that the card does not report. */
    for (int i = 0; i < 7; ++i)
      if (temperature.other[i] != -100) printf(", other[%d] %d", i, temperature.other[i]);
    printf("\n");
  }
  /* The loop is bounded by the array's 28 entries as well as by the reported count. */
  if (answered("fans", qvdevGetFanSpeedInfo(&fans, dev))) {
    printf("  %-16s speed %u; %u fan(s):", "fans", fans.fan_speed, fans.fan_count);
    for (uint32_t i = 0; i < fans.fan_count && i < 28; ++i) printf(" %d", fans.fan_speeds[i]);
    printf("\n");
  }
  if (answered("clocks", qvdevGetFrequencyInfo(&clocks, dev)))
    printf("  %-16s IPU %u (from %u to %u), DDR %u\n", "clocks", clocks.ipu_freq, clocks.min_ipu_freq,
           clocks.max_ipu_freq, clocks.ddr_freq);
}

static void memory(int dev) {
  qvdevMemoryUsage_t usage = {.version = V};
  qvdevECCInfo_t ecc = {.version = V};
  qvdevCRCInfo_t crc = {.version = V};
  /* Both records carry the version, although the library tests only the first one's. */
  qvdevEccMode_t mode = {.version = V}, pending = {.version = V};

  printf(" memory and ECC\n");
  if (answered("memory", qvdevGetMemoryUsage(&usage, dev)))
    printf("  %-16s %llu of %llu MiB used (virtual %llu of %llu MiB), %llu channels\n", "memory",
           (unsigned long long)usage.physicalMemoryUsed, (unsigned long long)usage.physicalMemoryTotal,
           (unsigned long long)usage.virtualMemoryUsed, (unsigned long long)usage.virtualMemoryTotal,
           (unsigned long long)usage.channelNumber);
  if (answered("ECC", qvdevGetECCInfo(&ecc, dev)))
    printf("  %-16s %llu corrected, %llu uncorrected errors\n", "ECC", (unsigned long long)ecc.correctedErrors,
           (unsigned long long)ecc.uncorrectedErrors);
  /* The ECC mode and the CRC counters exist only on some card types, so these two queries bypass
     answered() and a refusal prints nothing. */
  int result = qvdevGetEccMode(&mode, &pending, dev);
  if (result == QVDEV_SUCCESS)
    printf("  %-16s %u, pending %u (driver coding)\n", "ECC mode", mode.mode, pending.mode);
  result = qvdevGetCRCInfo(&crc, dev);
  if (result == QVDEV_SUCCESS)
    printf("  %-16s %llu die-to-die CRC errors\n", "CRC", (unsigned long long)crc.die2dieCrcErrors);
}

/* Joins two lists by process id: the memory each process holds, and its utilisation where the
   second list has it. */
static void utilisation(int dev) {
  qvdevDeviceUtilizationInfo_t util = {.version = V};
  /* The library reads the version from the first element only, so the other seven can stay zero. */
  qvdevProcessInfo_t processes[8] = {{.version = V}};
  qvdevProcessUtilization_t shares[8] = {{.version = V}};
  /* In: the room of each array. Out: the number of processes the driver reports. */
  uint32_t count = 8, share_count = 8;

  printf(" utilisation and processes\n");
  if (answered("chip", qvdevGetDeviceUtilizationInfo(&util, dev))) {
    printf("  %-16s %u; cores", "chip", util.chip_util);
    /* Stops at the first core value of 0 or after 80 entries: 30, 25, 0, 40 prints 30 and 25. */
    for (int core = 0; core < 80 && util.core_util[core] != 0; ++core) printf(" %u", util.core_util[core]);
    printf(" (driver units)\n");
  }
  /* More than eight processes give QVDEV_ERROR_INSUFFICIENT_SPACE, which prints that name and ends
     the section. */
  if (!answered("processes", qvdevGetProcessInfo(&count, processes, dev))) return;
  /* The shares are optional: with a count of 0 the inner loop below finds no match, and the
     processes are listed with their memory alone. */
  if (qvdevGetProcessUtilization(&share_count, shares, dev) != QVDEV_SUCCESS) share_count = 0;
  for (uint32_t i = 0; i < count && i < 8; ++i) {
    printf("  %-16s pid %u holds %llu of device memory (driver units)", i == 0 ? "processes" : "", processes[i].pid,
           (unsigned long long)processes[i].phy_memused);
    for (uint32_t j = 0; j < share_count && j < 8; ++j)
      if (shares[j].pid == processes[i].pid)
        printf(", utilisation %u (driver units), %u%% of the memory", shares[j].util, shares[j].mem_util);
    printf("\n");
  }
}

/* One batch of field values. Each element carries the latency of the query that
 * gave its value and the time it was taken; within a batch the fields of one record
 * that the header marks (g) share a query: the first asks, the others show latency
 * 0 and its timestamp. */
static void field_values(int dev) {
  /* The fields to ask, in print order. Ids 34 and 37 come from one temperature record, and 44 and
     both 45s from one utilisation record, so 37 and the two cores reuse an earlier query's answer.
     The index picks the list entry and matters here only for id 45. */
  static const struct {
    int32_t id;
    uint32_t index;
    const char *name;
  } wanted[] = {
      {17, 0, "power usage"}, {18, 0, "maximum power"}, {34, 0, "temperature"}, {37, 0, "other 0"},
      {44, 0, "chip"},        {45, 0, "core 0"},        {45, 1, "core 1"},      {23, 0, "memory used"},
  };
  /* An enumerator is a constant expression in C, so it can size the array below; a new row in the
     table grows both. */
  enum { FIELDS = sizeof wanted / sizeof wanted[0] };
  qvdevFieldValue_t values[FIELDS];
  memset(values, 0, sizeof values);
  for (int i = 0; i < FIELDS; ++i) {
    values[i].fieldId = wanted[i].id;
    values[i].index = wanted[i].index;
  }
  printf(" field values (one batch, driver units)\n");
  /* Success here means only that the call's own checks passed. Each element carries its own
     result, tested in the loop. */
  if (!answered("field values", qvdevDeviceGetFieldValues(dev, FIELDS, values))) return;
  for (int i = 0; i < FIELDS; ++i) {
    const qvdevFieldValue_t *v = &values[i];
    printf("  %2d %-13s", v->fieldId, wanted[i].name);
    if (v->ret != QVDEV_SUCCESS) {
      printf(" %s\n", qvdevGetErrorString(v->ret));
      continue;
    }
    /* The value type selects the union member. Type 4 includes temperatures, which can be negative
       (-100 for a missing sensor), so it prints signed; the 64-bit types fall to the last branch. */
    if (v->valueType == 1)
      printf(" %8u", v->value.u32);
    else if (v->valueType == 4)
      printf(" %8d", v->value.i32);
    else
      printf(" %8llu", (unsigned long long)v->value.u64);
    /* Splits microseconds since the epoch into seconds and a six-digit fraction: 1700000000000042
       prints as 1700000000.000042. */
    printf(", taken at %lld.%06lld s", (long long)(v->timestamp / 1000000), (long long)(v->timestamp % 1000000));
    if (v->latency == 0)
      printf(", from the query of an earlier field (latency 0)\n");
    else
      printf(" by a query of %lld us\n", (long long)v->latency);
  }
}

/* The module in a port's cage: what it is, how warm, and the light it receives. */
static void optics(int dev, int port) {
  qvdevOpticalInfo_t module;
  memset(&module, 0, sizeof module);
  if (!answered("module", qvdevGetOpticalInfo(&module, dev, (uint32_t)port))) return;
  /* An empty cage is a successful answer with this flag at 0, not a failed query. */
  if (!module.present) {
    printf("  %-16s none\n", "module");
    return;
  }
  printf("  %-16s %s %s, %.0f C, ", "module", module.vendor_name, module.vendor_pn, module.module_temperature);
  /* A lane that has lost its signal receives no light. */
  if (module.rx_los != 0) {
    /* One bit per lane of the port: 0x05 means lanes 0 and 2. */
    printf("no light received (loss of signal on lanes 0x%02x)\n", module.rx_los);
    return;
  }
  /* The thresholds are ordered high alarm, low alarm, high warning, low warning, so index 1 is the
     low alarm. */
  printf("receiving %.1f dBm on lane 0 (low alarm at %.1f dBm)\n", module.rx_power[0], module.rx_power_threshold[1]);
}

/* Each PXU-Link port: its state, speed, the peer at the far end, its traffic and its
 * optical module; then the card's QSFP-DD cages where it has them. */
static void links(int dev, int ports, const struct sample *a, const struct sample *b) {
  printf(" PXU-Link ports: %d\n", ports);
  for (int port = 0; port < ports; ++port) {
    qvdevPXULinkStatus_t status = {.version = V};
    if (!answered("port", qvdevGetPXULinkStatus(&status, dev, (uint32_t)port))) continue;
    /* Speed and peer queries are refused for a port that is not enabled, so only its module is
       shown; a module can be plugged in while the link is down. */
    if (status.state != QVDEV_PXULINK_STATE_ENABLED) {
      printf("  port %d           down\n", port);
      optics(dev, port);
      continue;
    }
    qvdevPXULinkSpeedInfo_t speed = {.version = V};
    qvdevPXULinkRemoteInfo_t peer = {.version = V};
    printf("  port %d           up", port);
    if (qvdevGetPXULinkSpeedInfo(&speed, dev, (uint32_t)port) == QVDEV_SUCCESS)
      printf(", speed %.1f (format %u, driver coding)", speed.speed, speed.speed_fmt);
    if (qvdevGetPXULinkRemoteInfo(&peer, dev, (uint32_t)port) == QVDEV_SUCCESS) {
      /* Stays -1 when no device on this host has the peer's UUID, as for a card in another
         machine. */
      int peer_dev = -1;
      qvdevGetDeviceHandleByUUID(peer.uuid, &peer_dev);
      printf(", peer 0x%llx (device %d) port %u", (unsigned long long)peer.mc_sn, peer_dev, peer.port_id);
    }
    printf("\n");
    /* The port bound comes first because it guards the indexing of the eight-entry arrays. Growth
       of 3000000 bytes over 1.5 s prints as 2.0 MB/s. */
    if (port < 8 && a->link_ok[port] && b->link_ok[port]) {
      const double seconds = b->at - a->at;
      printf("  %-16s read %llu bytes, written %llu; %.1f MB/s read, %.1f MB/s written, %llu corrected errors\n",
             "", (unsigned long long)b->link[port].cntr_rd_byte, (unsigned long long)b->link[port].cntr_wr_byte,
             (double)(b->link[port].cntr_rd_byte - a->link[port].cntr_rd_byte) / seconds / 1e6,
             (double)(b->link[port].cntr_wr_byte - a->link[port].cntr_wr_byte) / seconds / 1e6,
             (unsigned long long)b->link[port].err_corr);
    }
    qvdevPXULinkCounterExt_t packets;
    memset(&packets, 0, sizeof packets);
    if (qvdevGetPXULinkCounterExt(&packets, dev, (uint32_t)port) == QVDEV_SUCCESS)
      printf("  %-16s RoCE packets received %llu, sent %llu (as the card counts them)\n", "",
             (unsigned long long)packets.rxRocePkt, (unsigned long long)packets.txRocePkt);
    optics(dev, port);
  }
  /* Only some card types report their cages (QVDEV_ERROR_NOT_SUPPORTED otherwise). */
  qvdevQsfpddStatus_t cages = {.version = V};
  if (qvdevGetQsfpddStatus(&cages, dev) == QVDEV_SUCCESS) {
    printf("  %-16s in use:", "QSFP-DD cages");
    int used = 0;
    for (int cage = 0; cage < 8; ++cage) {
      if (cages.status[cage] != 1) continue;
      printf(" %d", cage);
      ++used;
    }
    printf("%s\n", used == 0 ? " none" : "");
  }
}

/* The device's partition instances: each instance handle is id << 8 | device. */
static void partitions(int dev) {
  qvdevPxuInstanceInfo_t infos[8];
  int count = 8;
  memset(infos, 0, sizeof infos);
  /* Only the first element's version word is read for the whole array. */
  infos[0].version = V;
  printf(" partition instances\n");
  int result = qvdevGetAllPxuInstanceInfo(&count, infos, dev);
  if (result == QVDEV_SUCCESS) {
    for (int i = 0; i < count && i < 8; ++i)
      printf("  %-16s id %u, profile %u \"%s\", UUID %s\n", i == 0 ? "instances" : "", infos[i].instanceId,
             infos[i].profileId, infos[i].profileName, infos[i].instanceUuid);
    if (count == 0) printf("  %-16s none\n", "instances");
    return;
  }
  /* A card in sPXU mode shares itself out: its instances are slices of it, each with a
   * quota of the device. */
  qvdevSPXUMode_t spxu = {.version = V};
  if (qvdevGetSPXUMode(&spxu, dev) == QVDEV_SUCCESS && spxu.mode == 1) {
    qvdevSPxuInstanceInfo_t shared[8];
    int shared_count = 8;
    memset(shared, 0, sizeof shared);
    shared[0].version = V;
    if (!answered("sPXU instances", qvdevGetAllSPxuInstanceInfo(&shared_count, shared, dev))) return;
    for (int i = 0; i < shared_count && i < 8; ++i)
      printf("  %-16s id %u \"%s\", profile \"%s\", quota %u%% of the device, %u%% in use, UUID %s\n",
             i == 0 ? "sPXU instances" : "", shared[i].instance_id, shared[i].instance_name, shared[i].profile_name,
             shared[i].quota, shared[i].quota_util, shared[i].instance_uuid);
    if (shared_count == 0) printf("  %-16s none\n", "sPXU instances");
    return;
  }
  /* A driver that does not report the instances of a card (QVDEV_ERROR_NOT_SUPPORTED):
   * the instance handles answer as devices do. */
  qvdevCardVfState_t vf = {.version = V};
  /* Fetched before probing because the mask is printed when no instance answers; bit k stands for
     instance k + 1, so 0x5 means instances 1 and 3. A failure ends the section. */
  if (!answered("instances", qvdevGetCardVfState(&vf, dev))) return;
  int shown = 0;
  for (int id = 1; id <= 7; ++id) {
    qvdevUUID_t uuid = {.version = V};
    /* Instance 3 of device 1 gives 0x301. For a handle it does not know, the library rediscovers
       the devices once before refusing it, so ids without an instance cost more than a plain
       lookup. */
    const int handle = id << 8 | dev;
    if (qvdevGetUUID(&uuid, handle) != QVDEV_SUCCESS) continue;
    printf("  %-16s handle 0x%x, UUID %s\n", shown++ == 0 ? "instances" : "", handle, uuid.uuidString);
  }
  if (shown == 0) printf("  %-16s none (virtual functions 0x%x)\n", "instances", vf.vfState);
}

/* Level 1 has no enumerator; it and any other value without a case end at "unknown". */
static const char *relationship_name(uint32_t level) {
  switch (level) {
    case QVDEV_TOPO_SAME_FUNCTION: return "same function";
    case QVDEV_TOPO_NEAR_SWITCH: return "behind one switch";
    case QVDEV_TOPO_COMMON_BRIDGE: return "behind a common bridge";
    case QVDEV_TOPO_SAME_ROOT: return "on one root complex";
    case QVDEV_TOPO_SAME_CPU: return "on one CPU";
    case QVDEV_TOPO_CROSS_CPU: return "across CPUs";
  }
  return "unknown";
}

static void topology(int dev, unsigned devices) {
  qvdevNUMANodeId_t numa = {.version = V};
  printf(" topology\n");
  qvdevLowestLinkSpeed_t lowest = {.version = V};
  if (answered("NUMA node", qvdevGetNUMANodeIdByDevId(&numa, dev))) printf("  %-16s %d\n", "NUMA node", numa.numaNodeId);
  /* The byte is the low byte of the PCI Express Link Capabilities: the speed is bits 3:0. */
  if (answered("lowest link", qvdevGetLowestLinkSpeed(&lowest, dev)))
    printf("  %-16s capable of speed %u (PCIe link speed code) on the path to the root, byte 0x%02x\n", "lowest link",
           lowest.lowestLinkSpeed & 0xF, lowest.lowestLinkSpeed);
  /* Compares this device with each other one shown; a pair whose query fails is left out. The row
     label goes to index 0, or to index 1 for device 0, which skips itself. */
  for (unsigned other = 0; other < devices; ++other) {
    if ((int)other == dev) continue;
    qvdevTopologyRelationship_t relation = {.version = V};
    if (qvdevTopologyGetRelationship(&relation, dev, (int)other) == QVDEV_SUCCESS)
      printf("  %-16s device %u: %s\n", other == 0 || (other == 1 && dev == 0) ? "relationship" : "", other,
             relationship_name(relation.level));
  }
}

/* Registers every device for XID error events and hands out what comes within a
 * second. */
static void events(unsigned devices) {
  void *handle = NULL;
  printf("events\n");
  if (!answered("event handle", qvdevEventHandleCreate(&handle))) return;
  /* The result is not tested: a device whose driver refuses the registration simply delivers no
     events. */
  for (unsigned dev = 0; dev < devices; ++dev) qvdevRegisterEvents(handle, QVDEV_EVENT_TYPE_MASK_XID_ERROR, (int)dev);
  /* Each wait has its own limit of 1000 ms, so the loop ends at the first second without an event,
     or at a failed wait. The counter only chooses between "no XID error" and "no further". */
  for (int seen = 0;; ++seen) {
    qvdevEventData_t event;
    const int result = qvdevEventWait(handle, &event, 1000);
    if (result == QVDEV_EVENT_WAIT_TIMEOUT) {
      printf("  no %s event within 1 s\n", seen == 0 ? "XID error" : "further");
      break;
    }
    if (!answered("event", result)) break;
    printf("  device %u: XID error event, data 0x%llx, aux 0x%llx (driver coding)\n", event.deviceHandle,
           (unsigned long long)event.data, (unsigned long long)event.auxData);
  }
  /* Must run before qvdevRelease in main: once the library is stopped, a destroy is refused and
     the handle stays allocated. */
  qvdevEventHandleDestroy(handle);
}

int main(int argc, char **argv) {
  int result = qvdevInit(0);
  /* A missing driver is singled out to explain how to run against the simulated host. A failed
     start leaves the library stopped, so neither early return calls qvdevRelease. */
  if (result == QVDEV_ERROR_NO_DRIVER) {
    fprintf(stderr,
            "qvdevInit: %s: no PXU driver on this machine.\n"
            "To see what this program shows, run it against the simulated host:\n"
            "  qvsim-run %s            (installed)\n"
            "  sim/run-with-sim.sh %s  (in the source tree)\n",
            qvdevGetErrorString(result), argc > 0 ? argv[0] : "qvdev_monitor", argc > 0 ? argv[0] : "qvdev_monitor");
    return 1;
  }
  if (result != QVDEV_SUCCESS) {
    fprintf(stderr, "qvdevInit: %s\n", qvdevGetErrorString(result));
    return 1;
  }

  /* Prints the version of the library loaded at run time beside that of the header compiled in;
     the two can differ. */
  qvdevLibVersion_t lib = {.version = V};
  if (qvdevGetLibVersion(&lib) == QVDEV_SUCCESS)
    printf("qvdev %u.%u.%u (header %d.%d.%d)\n", lib.major, lib.minor, lib.patch, QVDEV_VERSION_MAJOR,
           QVDEV_VERSION_MINOR, QVDEV_VERSION_PATCH);

  qvdevDeviceCount_t count = {.version = V};
  result = qvdevGetDeviceCount(&count);
  /* A driver that is too old still gets its count written, so the program goes on. Any other
     failure must undo the successful qvdevInit before leaving. */
  if (result != QVDEV_SUCCESS && result != QVDEV_ERROR_LOW_DRIVER_VERSION) {
    fprintf(stderr, "qvdevGetDeviceCount: %s\n", qvdevGetErrorString(result));
    qvdevRelease();
    return 1;
  }
  /* With 70 devices the heading says 70 and the sections cover the first 64. */
  const unsigned devices = count.deviceCount < MAX_DEVICES ? count.deviceCount : MAX_DEVICES;
  printf("%u device(s)\n", count.deviceCount);

  /* Two samples of every device's counters, a second apart. */
  static struct sample first[MAX_DEVICES], second[MAX_DEVICES];
  int ports[MAX_DEVICES];
  for (unsigned dev = 0; dev < devices; ++dev) {
    /* Asked once and kept, so both samples and links() work on the same number of ports. */
    ports[dev] = qvdevGetPXULinkPortNumber((int)dev);
    take_sample((int)dev, ports[dev], &first[dev]);
  }
  struct timespec pause = {1, 0};
  /* One pause serves every device. The rates divide by measured intervals, so its exact length
     does not matter. */
  nanosleep(&pause, NULL);
  for (unsigned dev = 0; dev < devices; ++dev) take_sample((int)dev, ports[dev], &second[dev]);

  for (unsigned index = 0; index < devices; ++index) {
    int dev = -1;
    /* A device without a handle is skipped; its samples are simply not used. */
    if (!answered("handle", qvdevGetDeviceHandleByIndex((int)index, &dev))) continue;
    printf("device %d\n", dev);
    identity(dev);
    health(dev, &first[index], &second[index]);
    pcie(dev, &first[index], &second[index]);
    power(dev);
    memory(dev);
    utilisation(dev);
    field_values(dev);
    links(dev, ports[index], &first[index], &second[index]);
    partitions(dev);
    topology(dev, devices);
  }
  events(devices);

  result = qvdevRelease();
  if (result != QVDEV_SUCCESS) fprintf(stderr, "qvdevRelease: %s\n", qvdevGetErrorString(result));
  /* The exit status follows the release alone; queries that failed along the way do not change it. */
  return result == QVDEV_SUCCESS ? 0 : 1;
}
