#pragma once
// What the first-run and settings renderers share: the output directory, the file names of
// the two appearances, the settling pause before a capture, and the files with their lines
// ("wrote …" on standard output, "could not render …" and failed writes on standard error).
//
// Main thread only (the pause runs the Qt event loop).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <QByteArray>

class QImage;
class QWidget;

namespace vesk::DumpFiles {

// The directory, created with any missing parents; a failure is left to the writes that follow.
std::filesystem::path prepare(const std::string& directory);

// base + "-light.png" or base + "-dark.png".
std::string fileName(const std::string& base, bool dark);

// Runs the event loop for `pause` so that layout and published state settle.
void settle(std::chrono::milliseconds pause);

// The image's PNG bytes, nothing when it cannot be encoded.
std::optional<QByteArray> png(const QImage& image);

// The widget as a screen with a device pixel ratio of 2 shows it, at its current size.
QImage capture(QWidget& widget);

// Writes the bytes beside `path` and renames them over it, so that a failed write (a full disk)
// leaves the file that was there, whole. False when it failed; nothing is printed.
bool replace(const std::filesystem::path& path, const QByteArray& bytes);

// Replaces the file with the bytes as replace() does; on success prints "wrote <path>" followed by
// `suffix` and returns true, otherwise says on standard error that the file could not be written.
bool write(const std::filesystem::path& path, const QByteArray& bytes, const std::string& suffix = "");

// "could not render <name>" on standard error.
void couldNotRender(const std::string& name);

}  // namespace vesk::DumpFiles
