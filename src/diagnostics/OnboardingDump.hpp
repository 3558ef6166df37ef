#pragma once
// Writes the first-run window to PNG files at each step and in each permission situation,
// light then dark, on a throwaway settings suite of its own that it removes when done.
//
// Main thread only, with the application object made.
#include <optional>
#include <string>

#include <QByteArray>

class QWidget;

namespace vesk::OnboardingDump {

// The prefix of the throwaway suite; a fresh UUID follows it.
inline constexpr const char* suitePrefix = "dev.vesk.onboardingdump.";

// Writes the eighteen onboarding-<state>-<light|dark>.png files into `directory` (created
// when missing), printing "wrote <path>" for each file written.
void run(const std::string& directory);

// One first-run view, 560 pt wide and as tall as the window is for its state (640 pt wherever
// the content fits), at a device pixel ratio of 2, in one appearance.
std::optional<QByteArray> render(QWidget& view, bool dark);

}  // namespace vesk::OnboardingDump
