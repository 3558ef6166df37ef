#pragma once
// The application delegate in this process, over a real engine and a simulated machine and
// configuration folder of the test's own. The delegate is ended, and its engine waited for until
// it is gone, before the folders go, so no queued work finds them missing.
//
// Threading: the test thread, which also runs the Qt event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "QtTestApp.hpp"

#include <QPointer>
#include "RealProcess.hpp"
#include "engine/AppSettings.hpp"
#include "engine/Engine.hpp"
#include "onboarding/OnboardingModel.hpp"
#include "shell/AppDelegate.hpp"

namespace vesk::testing {

class DelegateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VESK_SIM_DIR", box_.simDir().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (box_.root() / "config").c_str(), 1);
  }
  void TearDown() override {
    QPointer<Engine> engine;
    if (delegate_) {
      delegate_->applicationWillTerminate();
      engine = delegate_->engine().get();
      delegate_.reset();
    }
    // The engine's deletion may come through the main queue; it goes before the folders do.
    EXPECT_TRUE(pumpUntil([&] { return engine.isNull(); })) << "the engine outlived the delegate";
    pumpFor(std::chrono::milliseconds(50));  // and whatever else was queued meanwhile
  }

  // A delegate that has finished launching; `before` sees its settings first.
  AppDelegate& make(bool settings = false, bool calibrate = false, std::optional<OnboardingModel::Step> at = {},
                    const std::function<void(AppSettings&)>& before = {}) {
    delegate_ = std::make_unique<AppDelegate>(settings, calibrate, at);
    if (before) before(delegate_->settings());
    delegate_->applicationDidFinishLaunching();
    return *delegate_;
  }

  const std::filesystem::path& root() const { return box_.root(); }

  Sandbox box_;
  std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace vesk::testing
