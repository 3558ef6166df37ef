#pragma once
// Whether the process may post synthetic key events, and whether some application holds
// secure keyboard input (the system then discards synthetic keystrokes).
namespace vesk {

class AccessibilityPermissionChecking {
 public:
  virtual ~AccessibilityPermissionChecking() = default;
  virtual bool isTrusted() const = 0;
};

// Asks the system on every read; reading never shows a prompt.
class SystemAccessibilityPermission final : public AccessibilityPermissionChecking {
 public:
  bool isTrusted() const override;
  // Asks the system for trust (which may prompt); whether the process is trusted now.
  bool requestAccess();
  static constexpr const char* settingsURLString =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
};

class AlwaysTrustedPermission final : public AccessibilityPermissionChecking {
 public:
  explicit AlwaysTrustedPermission(bool trusted = true) : trusted_(trusted) {}
  bool isTrusted() const override { return trusted_; }

 private:
  const bool trusted_;
};

class SecureInputChecking {
 public:
  virtual ~SecureInputChecking() = default;
  virtual bool isSecureInputActive() const = 0;
};

class SystemSecureInput final : public SecureInputChecking {
 public:
  bool isSecureInputActive() const override;
};

class StubSecureInput final : public SecureInputChecking {
 public:
  explicit StubSecureInput(bool active = false) : active_(active) {}
  bool isSecureInputActive() const override { return active_; }

 private:
  const bool active_;
};

}  // namespace vesk
