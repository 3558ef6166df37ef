#pragma once
// SIGTERM, SIGINT and SIGHUP end the application through its ordinary quit, so detection stops and
// queued key combinations are posted before the process ends, whoever asked it to stop.
class QObject;

namespace vesk {

// Main thread, once a QCoreApplication exists. The handlers only write a byte to a pipe; the
// event loop reads it and asks the application to quit. False when the pipe or the notifier
// could not be set up (the signals then keep their default action).
bool quitOnSignals();

}  // namespace vesk
