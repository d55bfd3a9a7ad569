// The text form of a 16-byte UUID, which the identity, the far end of a link and the
// PI and sPXU instance reports share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvdev {

// 16 bytes as 36 lower-case hexadecimal digits grouped 4-2-2-2-6 bytes, and a NUL.
inline void formatUuid(const uint8_t (&bytes)[16], char (&text)[37]) {
  constexpr char kDigits[] = "0123456789abcdef";
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    text[at++] = kDigits[bytes[i] >> 4];
    text[at++] = kDigits[bytes[i] & 0xF];
    if (i == 3 || i == 5 || i == 7 || i == 9) text[at++] = '-';
  }
  text[at] = '\0';
}

}  // namespace qvdev
