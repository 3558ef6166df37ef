/*
 * Turns a signal into an ordinary quit through a pipe: the handler writes to one end, and a
 * notifier in the event loop empties the other and calls quit().
 */
#include "shell/QuitOnSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/EndingSignals.hpp"

namespace vesk {
namespace {

int wakeFds[2] = {-1, -1};

void onSignal(int signo) {
  // The interrupted code may be about to read errno, which write() can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // Async-signal-safe; a full pipe already holds a request to quit.
  [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool quitOnSignals() {
  if (wakeFds[0] >= 0) return true;
  // Non-blocking at both ends: the handler can't hang on a full pipe, and the draining loop stops
  // once it is empty.
  if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakeFds[0] = wakeFds[1] = -1;
    return false;
  }
  auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char buffer[64];
    while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
  });

  platform::handleEndingSignals(onSignal);
  return true;
}

}  // namespace vesk
