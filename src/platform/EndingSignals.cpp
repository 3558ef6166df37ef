#include "platform/EndingSignals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemLog.hpp"

namespace vesk::platform {
namespace {

constexpr std::pair<int, const char*> kNamed[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},     {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},     {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
    {SIGPOLL, "SIGPOLL"},     {SIGPROF, "SIGPROF"},     {SIGVTALRM, "SIGVTALRM"}, {SIGXCPU, "SIGXCPU"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGPWR, "SIGPWR"},
};

}  // namespace

std::span<const int> endingSignals() {
  // Never destroyed: read on whichever thread sets up a handler, maybe while the process exits.
  static const auto& all = *new const std::vector<int>([] {
    std::vector<int> list;
    for (const auto& [number, name] : kNamed) list.push_back(number);
    // The C library keeps the first few real-time signals for itself; SIGRTMIN is past them.
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) list.push_back(rt);
    return list;
  }());
  return all;
}

std::string signalName(int signo) {
  for (const auto& [number, name] : kNamed)
    if (number == signo) return name;
  if (signo == SIGRTMIN) return "SIGRTMIN";
  if (signo > SIGRTMIN && signo <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(signo - SIGRTMIN);
  return "signal " + std::to_string(signo);
}

std::size_t handleEndingSignals(void (*handler)(int)) {
  // A write past the file-size limit then fails with EFBIG, and is reported as the failed write
  // it is, instead of ending the process there and then.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0)
    systemLog(std::string("cannot ignore SIGXFSZ: ") + std::strerror(errno));
  std::size_t set = 0;
  for (const int signo : endingSignals()) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signo, &action, nullptr) != 0) {
      systemLog("cannot handle " + signalName(signo) + ": " + std::strerror(errno));
      continue;
    }
    ++set;
  }
  return set;
}

}  // namespace vesk::platform
