// Which signals count as ending the process from outside, and what they are called.
#include "platform/EndingSignals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

namespace {

bool listed(int signo) {
  const auto all = vesk::platform::endingSignals();
  return std::find(all.begin(), all.end(), signo) != all.end();
}

TEST(EndingSignals, EveryAsynchronousSignalThatEndsByDefaultAndNoFault) {
  for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGPOLL, SIGPROF,
                          SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) {
    EXPECT_TRUE(listed(signo)) << signo;
  }
  // Faults of the running code, abort(), the uncatchable ones, those that do not end it, and
  // the file-size limit, whose write fails instead.
  for (const int signo : {SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGKILL, SIGSTOP, SIGCHLD, SIGCONT,
                          SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH}) {
    EXPECT_FALSE(listed(signo)) << signo;
  }
}

TEST(EndingSignals, NamesAsTheShellWritesThem) {
  using vesk::platform::signalName;
  EXPECT_EQ(signalName(SIGINT), "SIGINT");
  EXPECT_EQ(signalName(SIGQUIT), "SIGQUIT");
  EXPECT_EQ(signalName(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(signalName(SIGRTMIN), "SIGRTMIN");
  EXPECT_EQ(signalName(SIGRTMIN + 3), "SIGRTMIN+3");
  EXPECT_EQ(signalName(0), "signal 0");
}

}  // namespace
