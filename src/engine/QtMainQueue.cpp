#include "engine/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <utility>

#include "platform/Queue.hpp"
#include "platform/SystemLog.hpp"

namespace vesk {
namespace {

void logQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  platform::systemLog(message.toStdString());
}

}  // namespace

void bindMainQueueToQt() {
  platform::markMainThread();
  platform::setMainQueueHandler([](std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;  // the application is gone: nothing runs on the main queue any more
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  });
  qInstallMessageHandler(logQtMessage);
}

}  // namespace vesk
