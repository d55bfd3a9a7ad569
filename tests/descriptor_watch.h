// The descriptor-making calls of the library, seen on their way to the simulated host:
// while watching, every one made without close-on-exec is noted. A program started
// with exec shows only what is open at that moment; this sees the brief opens too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace descriptor_watch {

void watch(bool on);
// Calls of the library seen since the watch began.
size_t seen();
// "call path-or-flags (caller object)" for each call noted since the watch began.
std::vector<std::string> withoutCloseOnExec();

}  // namespace descriptor_watch
