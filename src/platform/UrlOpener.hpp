#pragma once
// Opening a URL with the desktop's handler. `xdg-open` is started (with an argument vector, no
// shell) when it is found on PATH; otherwise the request is written to the system log, so a
// headless machine still shows what would have been opened.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk::platform {

// A text that makes a URL: a scheme (a letter, then letters, digits, "+", "-" or "."), a ":",
// and only characters a URL may hold, with every "%" starting a two-digit hex escape.
bool isOpenableUrl(std::string_view text);

// Hands `url` to xdg-open and returns true once it started. Returns false, writing one line to
// the system log, when the text is no URL, xdg-open is missing or it could not be started.
// Does not wait for the handler.
bool openUrl(std::string_view url);

// The first executable regular file called `name` in the directories of $PATH (empty entries
// are skipped: the current directory is never searched).
std::optional<std::filesystem::path> findOnPath(std::string_view name);

}  // namespace vesk::platform
