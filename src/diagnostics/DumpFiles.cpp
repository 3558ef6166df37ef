#include "diagnostics/DumpFiles.hpp"

#include <cstdio>
#include <fstream>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QWidget>

namespace vesk::DumpFiles {

namespace fs = std::filesystem;

fs::path prepare(const std::string& directory) {
  const fs::path dir(directory);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string fileName(const std::string& base, bool dark) { return base + (dark ? "-dark.png" : "-light.png"); }

void settle(std::chrono::milliseconds pause) {
  QElapsedTimer timer;
  timer.start();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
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
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

bool write(const fs::path& path, const QByteArray& bytes, const std::string& suffix) {
  bool written = false;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.constData(), bytes.size());
      out.close();
      written = static_cast<bool>(out);
    }
  }
  if (!written) {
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
