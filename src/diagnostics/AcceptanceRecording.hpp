#pragma once
// Where and how the acceptance run records its sessions, as the command line asked.
#include <filesystem>

#include "format/SessionVocabulary.hpp"

namespace vesk {

namespace Diagnostics {
struct AcceptanceRecording {
  std::filesystem::path root;
  Surface surface = Surface::desk;
  Category tapCategory = Category::tapDeck;
  bool surfaceWasDefaulted = true;
  bool operator==(const AcceptanceRecording&) const = default;
};
}  // namespace Diagnostics

}  // namespace vesk
