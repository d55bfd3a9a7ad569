// The text-command channel to the card monitor service's node "/dev/qvmon_dev".
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace qvdev {

inline constexpr size_t kQvmonTextSize = 1024;
inline constexpr size_t kQvmonShortReply = 1024;        // command number 1
inline constexpr size_t kQvmonLongReply = 1024 * 1024;  // command numbers 2 to 5

// The record passed by address with every monitor request.
template <size_t ReplySize>
struct QvmonCommand {
  int64_t pid;
  char text[kQvmonTextSize];
  char reply[ReplySize];
  char tail[8];
};
static_assert(sizeof(QvmonCommand<kQvmonShortReply>) == 2064);
static_assert(sizeof(QvmonCommand<kQvmonLongReply>) == 1049616);

// Serialises the monitor requests; held only around the request itself.
extern pthread_mutex_t g_qvmon_mutex;

// A reply buffer of unknown size: the copy is bounded by the reply size of the
// command number alone (1024 for number 1, 1 MiB for 2 to 5).
inline constexpr size_t kQvmonReplyBySize = SIZE_MAX;

// Sends one command text on g_qvmon_fd and copies the reply text, NUL-terminated and
// cut to fit, into `reply` (may be null). 0; 2 when the monitor marked the command
// "error: -1"; 7 for a text of 1024 characters or more or a failed request; a
// positive request result unchanged. A text without "qvdev 1" to "qvdev 5" is not
// sent and gives 0 with the reply untouched.
int qvmon_dev_exec(const char *text, char *reply, size_t reply_capacity = kQvmonReplyBySize);

// Zeroes the first 1024 bytes of `reply` (when not null), then sends
// "qvdev <number> <text>" with the text cut to 959 and the command to 1023 characters.
int qvmon_dev_cmd(int number, const char *text, char *reply, size_t reply_capacity = kQvmonReplyBySize);

// Zeroes a 1024-byte reply area and a 1 MiB reply buffer; either may be null.
void qvmon_clear_replies(char *short_reply, char *long_reply);

}  // namespace qvdev
