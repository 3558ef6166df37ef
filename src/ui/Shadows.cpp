#include "ui/Shadows.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::Shadows {

namespace {

// Three box blurs of the alpha channel in place approximate a Gaussian of `sigma`.
void blurAlpha(std::vector<float>& a, int w, int h, double sigma) {
  if (sigma <= 0) return;
  const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1))));
  const int half = box / 2;
  std::vector<float> tmp(a.size());
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    for (int line = 0; line < lines; ++line) {
      auto idx = [&](int i) { return horizontal ? line * w + i : i * w + line; };
      double sum = 0;
      for (int i = -half; i <= half; ++i) sum += (i >= 0 && i < n) ? a[idx(i)] : 0.0f;
      for (int i = 0; i < n; ++i) {
        tmp[idx(i)] = static_cast<float>(sum / (2 * half + 1));
        const int out = i - half;
        const int in = i + half + 1;
        if (out >= 0) sum -= a[idx(out)];
        if (in < n) sum += a[idx(in)];
      }
    }
    a.swap(tmp);
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

}  // namespace

QImage render(QSize size, const QPainterPath& shape, std::span<const Layer> shadows, double devicePixelRatio) {
  const int w = std::max(1, static_cast<int>(std::lround(size.width() * devicePixelRatio)));
  const int h = std::max(1, static_cast<int>(std::lround(size.height() * devicePixelRatio)));
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter composed(&out);
  for (const Layer& s : shadows) {
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
      QPainter mp(&mask);
      mp.setRenderHint(QPainter::Antialiasing);
      mp.scale(devicePixelRatio, devicePixelRatio);
      mp.translate(s.offset);
      mp.fillPath(shape, QColor(0, 0, 0, 255));
    }
    std::vector<float> a(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      const uchar* line = mask.constScanLine(y);
      for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = line[x] / 255.0f;
    }
    blurAlpha(a, w, h, s.radius / 2 * devicePixelRatio);
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    const double r = s.color.redF(), g = s.color.greenF(), b = s.color.blueF(), alpha = s.color.alphaF();
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const double v = std::clamp(a[static_cast<std::size_t>(y) * w + x] * alpha, 0.0, 1.0);
        line[x] = qRgba(static_cast<int>(std::lround(r * v * 255)), static_cast<int>(std::lround(g * v * 255)),
                        static_cast<int>(std::lround(b * v * 255)), static_cast<int>(std::lround(v * 255)));
      }
    }
    composed.drawImage(0, 0, layer);
  }
  composed.end();
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

}  // namespace vesk::Shadows
