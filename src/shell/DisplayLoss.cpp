#include "shell/DisplayLoss.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "emit/HotkeyEmitter.hpp"
#include "platform/Process.hpp"
#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"
#include "sim/HIDEventSystem.hpp"

namespace vesk {
namespace {

// Qt's connection, from watchForDisplayLoss() until the application is being destroyed.
std::atomic<xcb_connection_t*> connection{nullptr};
// The handler installed before ours. Atomic, because Qt's other threads may log while
// qInstallMessageHandler is still returning it; such a message goes to the system log, where
// that handler sends every message.
std::atomic<QtMessageHandler> passedOn{nullptr};
// Never destroyed: the line is written on a way out that runs no destructor.
const std::string* displayName = nullptr;

// How long the way out waits for queued combinations, then for the one under way.
constexpr std::chrono::milliseconds drainBound{1000};
constexpr std::chrono::milliseconds finishBound{2000};

void forgetConnection() { connection.store(nullptr); }

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (QtMessageHandler next = passedOn.load(); next != nullptr) {
    next(type, context, message);
  } else {
    platform::systemLog(message.toStdString());
  }
  endIfDisplayLost();
}

void endAtExitIfDisplayLost() { endIfDisplayLost(); }

[[noreturn]] void endForLostDisplay() {
  HotkeyEmitter::holdPostingForExit(drainBound, finishBound);
  // _exit() skips the exit handlers that would end them and remove the socket file.
  platform::endChildren();
  platform::hid::removeControlSocketFile();
  std::fflush(stdout);
  std::fflush(stderr);
  platform::writeStderr(displayLostLine(displayName != nullptr ? displayName->c_str() : ""));
  ::_exit(displayLostStatus);
}

}  // namespace

std::string displayLostLine(const char* name) {
  return std::string("vesk: lost the display ") + name + "; quitting\n";
}

void watchForDisplayLoss() {
  auto* app = qGuiApp;
  if (app == nullptr || connection.load() != nullptr) return;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  const char* name = std::getenv("DISPLAY");
  displayName = new std::string(name != nullptr ? name : "");
  connection.store(x11->connection());
  // Runs as the application is destroyed, before Qt closes the connection and frees it.
  qAddPostRoutine(forgetConnection);
  passedOn.store(qInstallMessageHandler(onQtMessage));
}

void eventLoopStarts() {
  static bool registered = false;
  if (registered || connection.load() == nullptr) return;
  registered = true;
  std::atexit(endAtExitIfDisplayLost);
}

void endIfDisplayLost() {
  xcb_connection_t* c = connection.load();
  if (c == nullptr || xcb_connection_has_error(c) == 0) return;
  // One thread ends the process. Another that finds the loss meanwhile waits for that end
  // instead of going on into Qt's exit(); the ending thread itself, should its way out log
  // something, goes on with that way out.
  static std::atomic<bool> begun{false};
  thread_local bool endingHere = false;
  if (endingHere) return;
  if (begun.exchange(true)) {
    for (;;) ::pause();
  }
  endingHere = true;
  endForLostDisplay();
}

}  // namespace vesk
