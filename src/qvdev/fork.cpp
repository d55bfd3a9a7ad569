// The fork handlers of the library; the order of their locks is in fork.h.
#include "qvdev/fork.h"

#include <pthread.h>

#include "common/intern.h"
#include "common/qvmon.h"
#include "common/state.h"
#include "ipcm/ipcm_api/ipcm.h"
#include "qvdev/events.h"
#include "qvdevTopology/print.h"
#include "t20_interface/partition_config.h"
#include "t20_interface/t20_card_info.h"

namespace qvdev {
namespace {

// The objects whose mutexes are held: the current map cannot change while
// g_init_mutex is held, so the same objects are released after the fork.
template <typename Each>
void forEachObject(Each each) {
  DeviceMap *map = reader_detail::g_card_map.load(std::memory_order_seq_cst);
  if (map == nullptr) return;
  for (auto &[key, object] : *map) {
    if (auto *card = dynamic_cast<T20CardInfo *>(object.get())) each(*card);
  }
}

void prepare() {
  pthread_mutex_lock(&g_init_mutex);
  ipcm::ipcm_fork_lock();
  pthread_mutex_lock(&g_qvmon_mutex);
  lockInternPool();
  lockPrint();
  forEachObject([](T20CardInfo &card) { card.lockForFork(); });
  lockVpxuConfigForFork();
  lockRetiredForFork();
  lockEventHandlesForFork();
}

void release() {
  unlockEventHandlesAfterFork();
  unlockRetiredAfterFork();
  unlockVpxuConfigAfterFork();
  forEachObject([](T20CardInfo &card) { card.unlockAfterFork(); });
  unlockPrint();
  unlockInternPool();
  pthread_mutex_unlock(&g_qvmon_mutex);
  ipcm::ipcm_fork_unlock();
  pthread_mutex_unlock(&g_init_mutex);
}

void child() {
  forgetOtherReaders();
  ipcm::ipcm_fork_child();
  release();
  disownEventHandlesInChild();
}

void registerOnce() { pthread_atfork(prepare, release, child); }

pthread_once_t g_registered = PTHREAD_ONCE_INIT;

}  // namespace

void registerForkHandlers() { pthread_once(&g_registered, registerOnce); }

}  // namespace qvdev
