#pragma once
// Whole-file reads and writes of session files. Reads go through plain read(2) calls rather
// than a memory map: a file that another process truncates under us then reads short instead
// of faulting. Every failure is a std::filesystem::filesystem_error naming the path.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::fileio {

[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& path, int err);

// The whole content of a regular file (a directory or a missing file is an error).
std::string readWholeFile(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes` as its whole content.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Writes a temporary file beside `path` and renames it over `path`, so readers see either the
// old content or the new one.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesk::fileio
