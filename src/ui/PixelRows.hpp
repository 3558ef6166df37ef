#pragma once
// Copying a rectangle of 32-bit pixels row by row between images, for the views that send a
// frame's changed strips themselves. A strip is a few pixels wide, so a frame copies hundreds
// of rows of 16 to 64 bytes; the library's memcpy for each costs more than the bytes, while a
// copy of a size known to the compiler is a couple of moves. Pure; any thread.
#include <cstddef>
#include <cstring>

namespace vesk {

// Copies `rows` rows of `pixels` 32-bit pixels from `from` to `to`, each advancing by its
// stride (bytes) from row to row.
inline void copyPixelRows(unsigned char* to, std::ptrdiff_t toStride, const unsigned char* from, std::ptrdiff_t fromStride,
                          int pixels, int rows) {
  const auto bytes = static_cast<std::size_t>(pixels) * 4;
  if (bytes % 16 == 0 && bytes <= 64) {
    for (int y = 0; y < rows; ++y, to += toStride, from += fromStride) {
      for (std::size_t at = 0; at < bytes; at += 16) std::memcpy(to + at, from + at, 16);
    }
    return;
  }
  for (int y = 0; y < rows; ++y, to += toStride, from += fromStride) std::memcpy(to, from, bytes);
}

}  // namespace vesk
