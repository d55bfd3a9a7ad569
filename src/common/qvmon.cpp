// Monitor-node commands: choosing the request and reply size, sending, copying the reply.
#include "common/qvmon.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/state.h"
#include "common/transport.h"
#include "qvdev.h"

namespace qvdev {

// Taken by every monitor command: a cache line of its own, away from what every call reads.
alignas(64) pthread_mutex_t g_qvmon_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~MutexLock() { pthread_mutex_unlock(&mutex_); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  pthread_mutex_t &mutex_;
};

uint32_t requestFor(std::string_view text) {
  if (text.find("register device") != std::string_view::npos) return QVMON_REGISTER_DEVICE;
  if (text.find("release device") != std::string_view::npos) return QVMON_RELEASE_DEVICE;
  return QVMON_EXEC_COMMAND;
}

// 0 when the text names no command number that the monitor answers.
size_t replySizeFor(std::string_view text) {
  if (text.find("qvdev 1") != std::string_view::npos) return kQvmonShortReply;
  for (const char *number : {"qvdev 2", "qvdev 3", "qvdev 4", "qvdev 5"}) {
    if (text.find(number) != std::string_view::npos) return kQvmonLongReply;
  }
  return 0;
}

// A zero-filled record of its own pages, given back to the system as it goes. The
// 1 MiB form would not fit a small thread stack, and from the heap its pages would stay
// with the process after the first release (the allocator keeps freed blocks that
// large once it has given one back).
template <class Record>
class MappedRecord {
 public:
  MappedRecord() {
    void *pages = ::mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    record_ = pages == MAP_FAILED ? nullptr : static_cast<Record *>(pages);
  }
  ~MappedRecord() {
    if (record_ != nullptr) ::munmap(record_, sizeof(Record));
  }
  MappedRecord(const MappedRecord &) = delete;
  MappedRecord &operator=(const MappedRecord &) = delete;
  explicit operator bool() const { return record_ != nullptr; }
  Record *operator->() const { return record_; }
  Record *get() const { return record_; }

 private:
  Record *record_ = nullptr;
};

template <size_t ReplySize>
int sendRecord(uint32_t number, std::string_view text, char *reply, size_t reply_capacity) {
  static_assert(std::is_trivially_copyable_v<QvmonCommand<ReplySize>>);
  MappedRecord<QvmonCommand<ReplySize>> record;
  if (!record) return QVDEV_ERROR_MALLOC;
  record->pid = getpid();
  std::memcpy(record->text, text.data(), text.size());

  int result;
  {
    MutexLock lock(g_qvmon_mutex);
    result = os_ioctl(g_qvmon_fd.load(std::memory_order_acquire), number, record.get());
  }

  std::string_view marked(record->text, strnlen(record->text, sizeof(record->text)));
  if (marked.find("error: -1") != std::string_view::npos) return QVDEV_ERROR_LOW_DRIVER_VERSION;
  if (result == -1) return QVDEV_ERROR_UNKNOWN;
  if (result != 0) return result;
  if (reply == nullptr) return QVDEV_SUCCESS;

  // The monitor's text may lack its terminator; the copy stops at the buffer's end.
  size_t limit = std::min(ReplySize, reply_capacity);
  if (limit == 0) return QVDEV_SUCCESS;
  size_t length = strnlen(record->reply, limit - 1);
  std::memcpy(reply, record->reply, length);
  reply[length] = '\0';
  return QVDEV_SUCCESS;
}

}  // namespace

int qvmon_dev_exec(const char *text, char *reply, size_t reply_capacity) {
  if (text == nullptr) return QVDEV_ERROR_INVALID_ARGUMENT;
  size_t length = strnlen(text, kQvmonTextSize);
  if (length >= kQvmonTextSize) return QVDEV_ERROR_UNKNOWN;
  std::string_view command(text, length);

  uint32_t number = requestFor(command);
  switch (replySizeFor(command)) {
    case kQvmonShortReply: return sendRecord<kQvmonShortReply>(number, command, reply, reply_capacity);
    case kQvmonLongReply: return sendRecord<kQvmonLongReply>(number, command, reply, reply_capacity);
    default: return QVDEV_SUCCESS;
  }
}

int qvmon_dev_cmd(int number, const char *text, char *reply, size_t reply_capacity) {
  if (reply != nullptr) std::memset(reply, 0, std::min(kQvmonShortReply, reply_capacity));
  char command[kQvmonTextSize];
  std::snprintf(command, sizeof(command), "qvdev %d %.959s", number, text == nullptr ? "" : text);
  return qvmon_dev_exec(command, reply, reply_capacity);
}

void qvmon_clear_replies(char *short_reply, char *long_reply) {
  if (short_reply != nullptr) std::memset(short_reply, 0, kQvmonShortReply);
  if (long_reply != nullptr) std::memset(long_reply, 0, kQvmonLongReply);
}

}  // namespace qvdev
