#pragma once
// Removing a bench's folder of the simulated machine when the bench ends. Once the simulated
// accelerometer has run, this process serves the control socket in that folder and binds it
// again within half a second of its file going (a copy that took it over has ended, as far as
// it can tell): removing the folder under it may then find it not empty. The socket is given
// up for good first.
#include <filesystem>

#include "sim/HIDEventSystem.hpp"

namespace vesk::bench {

inline void removeSimFolder(const std::filesystem::path& folder) {
  platform::hid::removeControlSocketFile();
  std::filesystem::remove_all(folder);
}

}  // namespace vesk::bench
