/* What a monitoring tool shows for each device: identity, PCIe link and throughput,
 * state and health, power and temperatures. A query that fails prints its result instead of a value. */
#include <stdio.h>

#include "qvdev.h"

#define RECORD_VERSION 6

static int answered(const char *what, int result) {
  if (result != QVDEV_SUCCESS) printf("  %-14s %s\n", what, qvdevGetErrorString(result));
  return result == QVDEV_SUCCESS;
}

static void identity(int dev) {
  qvdevCardName_t name = {.version = RECORD_VERSION};
  qvdevCardSN_t sn = {.version = RECORD_VERSION};
  qvdevCardPartNumber_t part = {.version = RECORD_VERSION};
  qvdevVersionInfo_t versions = {.version = RECORD_VERSION};
  qvdevUUID_t uuid = {.version = RECORD_VERSION};
  qvdevCoreCount_t cores = {.version = RECORD_VERSION};
  qvdevClusterCount_t clusters = {.version = RECORD_VERSION};

  if (answered("model", qvdevGetCardName(&name, dev)))
    printf("  %-14s %s (card type %u)\n", "model", qvdevGetCardNameString((int)name.cardName), name.cardName);
  /* "0x" also for zero, which %#llx would print as a bare 0. */
  if (answered("serial", qvdevGetCardSN(&sn, dev)))
    printf("  %-14s 0x%llx, second 0x%llx\n", "serial", (unsigned long long)sn.serialNumber,
           (unsigned long long)sn.secondSerialNumber);
  if (answered("part number", qvdevGetCardPartNumber(&part, dev)))
    printf("  %-14s %.*s\n", "part number", (int)sizeof(part.partNumber), part.partNumber);
  if (answered("UUID", qvdevGetUUID(&uuid, dev))) printf("  %-14s %s\n", "UUID", uuid.uuidString);
  if (answered("versions", qvdevGetVersionInfo(&versions, dev)))
    printf("  %-14s firmware %u.%u.%u, driver %u.%u.%u\n", "versions", versions.mcuMajor, versions.mcuMinor,
           versions.mcuBuild, versions.driverMajor, versions.driverMinor, versions.driverBuild);
  if (answered("cores", qvdevGetCoreCount(&cores, dev)) && answered("clusters", qvdevGetClusterCount(&clusters, dev)))
    printf("  %-14s %u cores in %u clusters\n", "compute", cores.coreCount, clusters.clusterCount);
}

static void pcie(int dev) {
  qvdevPCIeInfo_t info = {.version = RECORD_VERSION};
  qvdevMaxPCIInfo_t max = {.version = RECORD_VERSION};
  qvdevCurrentPCIInfo_t now = {.version = RECORD_VERSION};
  qvdevPCIethroughputV2_t traffic;
  qvdevPcieReplayCounter_t replays = {.version = RECORD_VERSION};

  if (answered("PCI address", qvdevGetPCIeInfo(&info, dev)))
    printf("  %-14s %04x:%02x:%02x.%x, vendor 0x%04x device 0x%04x, slot %s\n", "PCI address", info.pciDomain,
           info.pciBus, info.pciDevice, info.pciFunction, info.vendorId, info.deviceId, info.physicalSlot);
  if (answered("PCIe link", qvdevGetCurrentPCIInfo(&now, dev)) && answered("PCIe link", qvdevGetMaxPCIInfo(&max, dev)))
    printf("  %-14s speed %u x%u (maximum speed %u x%u)\n", "PCIe link", now.currentSpeed, now.currentWidth,
           max.maxSpeed, max.maxWidth);
  if (answered("PCIe traffic", qvdevGetPCIethroughputV2(&traffic, dev)))
    printf("  %-14s read %llu, write %llu (totals %llu / %llu at %llu)\n", "PCIe traffic",
           (unsigned long long)traffic.pcieRead, (unsigned long long)traffic.pcieWrite,
           (unsigned long long)traffic.pcieTotalRead, (unsigned long long)traffic.pcieTotalWrite,
           (unsigned long long)traffic.timestamp);
  if (answered("PCIe replays", qvdevGetPcieReplayCounter(&replays, dev)))
    printf("  %-14s %u\n", "PCIe replays", replays.replayCounter);
}

static void health(int dev) {
  qvdevDeviceState_t state = {.version = RECORD_VERSION};
  qvdevCardHealthState_t card = {.version = RECORD_VERSION};
  qvdevCardHeartbeatCount_t heartbeat = {.version = RECORD_VERSION};
  qvdevCodecTurbo_t turbo = {.version = RECORD_VERSION};

  if (answered("state", qvdevGetDeviceState(&state, dev))) printf("  %-14s %u\n", "state", state.state);
  if (answered("health", qvdevGetCardHealthState(&card, dev)))
    printf("  %-14s card state %u, health code %u\n", "health", card.cardState, card.healthCode);
  if (answered("heartbeat", qvdevGetCardHeartbeatCount(&heartbeat, dev)))
    printf("  %-14s %u\n", "heartbeat", heartbeat.heartbeatCount);
  if (answered("codec turbo", qvdevGetCodecTurbo(&turbo, dev)))
    printf("  %-14s %s\n", "codec turbo", turbo.codecTurbo ? "on" : "off");
}

static void power(int dev) {
  qvdevPowerInfo_t power = {.version = RECORD_VERSION};
  qvdevTemperatureInfo_t temperature = {.version = RECORD_VERSION};

  if (answered("power", qvdevGetPowerInfo(&power, dev)))
    printf("  %-14s %u of %u\n", "power", power.power_usage, power.max_power);
  if (answered("temperature", qvdevGetTemperatureInfo(&temperature, dev))) {
    printf("  %-14s %d", "temperature", temperature.primary);
    /* -100 marks a sensor that the card does not have. */
    for (int i = 0; i < 7; ++i)
      if (temperature.other[i] != -100) printf(", other[%d] %d", i, temperature.other[i]);
    printf("\n");
  }
}

/* Each PXU-Link port: its state, speed, the peer at the far end and its RoCE traffic. */
static void links(int dev) {
  const int ports = qvdevGetPXULinkPortNumber(dev);
  printf("  %-14s %d\n", "link ports", ports);
  for (int port = 0; port < ports; ++port) {
    qvdevPXULinkStatus_t status = {.version = RECORD_VERSION};
    if (qvdevGetPXULinkStatus(&status, dev, (uint32_t)port) != QVDEV_SUCCESS) continue;
    printf("    port %d: %s", port, status.state == 1 ? "up" : "down");
    qvdevPXULinkSpeedInfo_t speed = {.version = RECORD_VERSION};
    qvdevPXULinkRemoteInfo_t peer = {.version = RECORD_VERSION};
    if (status.state == 1 && qvdevGetPXULinkSpeedInfo(&speed, dev, (uint32_t)port) == QVDEV_SUCCESS)
      printf(", speed %.3f (format %u)", speed.speed, speed.speed_fmt);
    if (status.state == 1 && qvdevGetPXULinkRemoteInfo(&peer, dev, (uint32_t)port) == QVDEV_SUCCESS)
      printf(", peer 0x%llx port %u", (unsigned long long)peer.mc_sn, peer.port_id);
    /* RoCE packets as the card's processor counts them. */
    qvdevPXULinkCounterExt_t packets = {0};
    if (qvdevGetPXULinkCounterExt(&packets, dev, (uint32_t)port) == QVDEV_SUCCESS)
      printf(", RoCE packets rx %llu tx %llu", (unsigned long long)packets.rxRocePkt,
             (unsigned long long)packets.txRocePkt);
    printf("\n");
  }
}

int main(int argc, char **argv) {
  int result = qvdevInit(0);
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

  qvdevLibVersion_t lib = {.version = RECORD_VERSION};
  if (qvdevGetLibVersion(&lib) == QVDEV_SUCCESS) printf("qvdev %u.%u.%u\n", lib.major, lib.minor, lib.patch);

  qvdevDeviceCount_t count = {.version = RECORD_VERSION};
  result = qvdevGetDeviceCount(&count);
  if (result != QVDEV_SUCCESS && result != QVDEV_ERROR_LOW_DRIVER_VERSION) {
    fprintf(stderr, "qvdevGetDeviceCount: %s\n", qvdevGetErrorString(result));
    qvdevRelease();
    return 1;
  }
  printf("%u device(s)\n", count.deviceCount);

  for (unsigned index = 0; index < count.deviceCount; ++index) {
    int dev = -1;
    if (!answered("handle", qvdevGetDeviceHandleByIndex((int)index, &dev))) continue;
    printf("device %d\n", dev);
    identity(dev);
    pcie(dev);
    health(dev);
    power(dev);
    links(dev);
  }

  result = qvdevRelease();
  if (result != QVDEV_SUCCESS) fprintf(stderr, "qvdevRelease: %s\n", qvdevGetErrorString(result));
  return result == QVDEV_SUCCESS ? 0 : 1;
}
