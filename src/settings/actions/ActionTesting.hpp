#pragma once
// Test on an action card: whether it may run, running the binding of a tap count once, and the
// last result text per tap count. One ActionTestResults belongs to one settings window, so the
// compact double-tap card of the General page and the double-tap card of the Actions page show
// the same result. Results live in memory only.
//
// Main thread only: a key combination is posted on the calling thread (the window waits the
// emitter's key-down hold), a Shortcut is only started.
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "emit/VeskAction.hpp"
#include "engine/PermissionState.hpp"

namespace vesk {

class AppSettings;
class Engine;

class ActionTestResults : public QObject {
  Q_OBJECT

 public:
  explicit ActionTestResults(QObject* parent = nullptr) : QObject(parent) {}

  std::optional<std::string> result(std::int64_t tapCount) const;
  const std::map<std::int64_t, std::string>& all() const { return results_; }
  void set(std::int64_t tapCount, std::string text);
  void remove(std::int64_t tapCount);

 Q_SIGNALS:
  // After the result of that count changed.
  void changed(std::int64_t tapCount);

 private:
  std::map<std::int64_t, std::string> results_;
};

// Test is enabled for a runnable binding, and for a key combination only while Accessibility
// is granted (synthetic keys are dropped without it).
bool canTest(const VeskAction& bound, const PermissionState& permissions);

// Runs the binding of `tapCount` once through the engine and keeps what came of it: the
// error's text, the runner's last error, or what was sent or started; nothing for an unbound
// count.
void runTest(Engine& engine, const AppSettings& settings, std::int64_t tapCount, ActionTestResults& results);

}  // namespace vesk
