#pragma once
// Writing a whole buffer to a descriptor: the one loop every file, journal and stream line
// goes through, so that a short write or a signal never loses the rest of the bytes. A line
// handed over in one call goes out in as few write(2) calls as the descriptor takes, so lines
// of concurrent writers do not interleave on a pipe, a terminal or an O_APPEND file.
//
// Threads: any thread, at once; it allocates nothing.
#include <cstddef>
#include <string_view>

namespace vesk::platform {

// Writes every byte at the descriptor's position, going on after short writes and signals.
// Returns 0, or the errno of the failure (EIO when the descriptor takes no more bytes).
int writeAll(int fd, const void* data, std::size_t size) noexcept;

// `text` on standard error, in one call so the line never interleaves with another thread's
// output. A failure is dropped: there is nowhere left to report it.
void writeStderr(std::string_view text) noexcept;

}  // namespace vesk::platform
