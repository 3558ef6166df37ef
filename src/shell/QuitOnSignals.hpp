#pragma once
// Every signal that would end the process by default (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE,
// SIGUSR1, … see platform/EndingSignals) ends the application through its ordinary quit instead,
// so detection stops and queued key combinations are posted before the process ends, whoever
// asked it to stop and however: `vesk 2>&1 | head -1` ends it by SIGPIPE.
class QObject;

namespace vesk {

// Main thread, once a QCoreApplication exists. The handlers only write a byte to a pipe; the
// event loop reads it and asks the application to quit. False when the pipe or the notifier
// could not be set up (the signals then keep their default action).
bool quitOnSignals();

}  // namespace vesk
