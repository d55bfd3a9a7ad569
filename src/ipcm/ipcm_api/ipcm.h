// The on-card messaging library: its user count, endpoint list and diagnostics.
#pragma once

#include <cstdint>

namespace ipcm {

struct IpcmEndpoint {
  int32_t fd = -1;
  uint32_t local_addr = 0;
  uint32_t ipcm_id = 0;
  uint32_t rpmsg_idx = 0;
  uint8_t rx_running = 0;
  IpcmEndpoint *prev = nullptr;  // links of ipcm_endpoint_list
  IpcmEndpoint *next = nullptr;
};

// Adds a user; the first also empties the endpoint list. 0 for the first user, else 1.
int ipcm_lib_init();
// Drops a user; the last destroys every endpoint still open.
int ipcm_lib_exit();
// 0, -22 for no handle, -2 for a handle not in the list.
int ipcm_destroy_endpoint(IpcmEndpoint *endpoint);

// Printed to standard output only while QVMON_IPCM_LOG is set.
void ipcm_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Number of users; for tests and the lifecycle's traces.
int ipcm_lib_users();

}  // namespace ipcm
