/*
 * Carries a widget to an image file in stages that a caller runs in order: settle() lets layout
 * finish, capture() paints the widget at double resolution, png() encodes it in memory, and
 * write() stores the bytes through replace() and reports the outcome. Because encoding ends before
 * a file is opened, an image that cannot be encoded leaves the old file alone.
 */
#include "diagnostics/DumpFiles.hpp"

#include <unistd.h>

#include <cstdio>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QWidget>

#include "platform/SafeFolders.hpp"
#include "platform/TempFiles.hpp"
#include "platform/WriteAll.hpp"

namespace vesk::DumpFiles {

namespace fs = std::filesystem;

fs::path prepare(const std::string& directory) {
  const fs::path dir(directory);
  std::error_code ec;
  platform::makeFolders(dir, 0755, ec);
  return dir;
}

std::string fileName(const std::string& base, bool dark) { return base + (dark ? "-dark.png" : "-light.png"); }

void settle(std::chrono::milliseconds pause) {
  QElapsedTimer timer;
  timer.start();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // The 5 ms sleep keeps the wait from spinning. With a pause of zero this loop is skipped, yet
  // pending events have already been handled once above.
  while (timer.elapsed() < pause.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  QCoreApplication::sendPostedEvents();
}

std::optional<QByteArray> png(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

QImage capture(QWidget& widget) {
  // A 300 x 200 widget gives 600 x 400 pixels. An empty widget gives a null image, which png()
  // turns into no bytes.
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(2);
  // A new QImage holds undefined pixels, so whatever the widget leaves unpainted would otherwise
  // show garbage.
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

bool replace(const fs::path& path, const QByteArray& bytes) {
  std::string tmp;
  const int fd = platform::createTemporaryFor(path, 0644, tmp);
  if (fd < 0) return false;
  const auto size = static_cast<std::size_t>(bytes.size());
  // Flushed before the rename: a crash just after it must not leave an empty image either.
  bool ok = platform::writeAll(fd, bytes.constData(), size) == 0 && ::fsync(fd) == 0;
  // close() stands first so that it runs even after a failed write; its own error also counts as a
  // failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool write(const fs::path& path, const QByteArray& bytes, const std::string& suffix) {
  if (!replace(path, bytes)) {
    std::fprintf(stderr, "could not write %s\n", path.string().c_str());
    std::fflush(stderr);
    return false;
  }
  std::printf("wrote %s%s\n", path.string().c_str(), suffix.c_str());
  std::fflush(stdout);
  return true;
}

void couldNotRender(const std::string& name) {
  std::fprintf(stderr, "could not render %s\n", name.c_str());
  std::fflush(stderr);
}

}  // namespace vesk::DumpFiles
