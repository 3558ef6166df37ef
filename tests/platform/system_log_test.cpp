/*
 * Checks that logging leaves the standard streams untouched and that an installed hook receives
 * each message until it is cleared.
 */
#include "platform/SystemLog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vesk::platform::setSystemLogHook;
using vesk::platform::systemLog;

namespace {

TEST(SystemLog, NeverWritesToStandardErrorOrOut) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  systemLog("vesk system log test message");
  // The explicit length keeps the NUL inside the message.
  systemLog(std::string("with\0nul", 8));
  systemLog("percent %s %n signs");  // a format string would crash here
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SystemLog, HookSeesEachMessageUntilRemoved) {
  std::vector<std::string> seen;
  setSystemLogHook([&](std::string_view m) { seen.emplace_back(m); });
  systemLog("one");
  systemLog(std::string("a\0b", 3));
  // The hook refers to the local vector, so it must go before the test returns.
  setSystemLogHook(nullptr);
  systemLog("after");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "a b"}));
}

}  // namespace
