#pragma once
// The two privacy permissions the application needs, as shown everywhere in the interface.
#include <string_view>

namespace vesk {

struct PermissionState {
  bool accessibility = false;    // synthetic key events reach other applications only then
  bool inputMonitoring = false;  // without it neither the accelerometer nor typing can be seen

  bool operator==(const PermissionState&) const = default;

  // Both flags as the system grants them now.
  static PermissionState current();
  // Each asks the system for one permission (whatever it answers) and then opens the matching
  // privacy pane of System Settings.
  static void requestAccessibility();
  static void requestInputMonitoring();

  static constexpr std::string_view accessibilityPaneUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr std::string_view inputMonitoringPaneUrl =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

 private:
  // A text that makes no URL is ignored.
  static void open(std::string_view url);
};

}  // namespace vesk
