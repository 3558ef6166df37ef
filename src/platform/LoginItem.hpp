#pragma once
// The application's login item, as an XDG autostart entry:
// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/vesk.desktop. The item is enabled exactly while
// that file exists, so the state is always read back from the file, never remembered.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vesk::platform {

// what() is a sentence for the user, naming the folder or file and the system's reason.
struct LoginItemError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class LoginItemStatus { notRegistered, enabled };

// Where the entry lives; the environment is read on every call.
std::filesystem::path loginItemFile();
LoginItemStatus loginItemStatus();

// Writes the entry atomically so that it starts `executable` (the running program by
// default). Throws LoginItemError when the autostart folder cannot be created or written.
void registerLoginItem();
void registerLoginItem(const std::filesystem::path& executable);
// Removes the entry; an entry that is not there is no failure. Throws LoginItemError when it
// exists and cannot be removed.
void unregisterLoginItem();

// The desktop entry text that starts `executable`, with the Exec line quoted and escaped.
std::string loginItemEntryText(const std::filesystem::path& executable);

}  // namespace vesk::platform
