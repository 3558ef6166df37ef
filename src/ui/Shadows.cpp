/*
 * Paints each shadow layer in turn: the shape goes into an alpha mask at its offset, the mask is
 * blurred as floats, and the result is tinted and composited onto the output. All of this runs in
 * device pixels, with points converted on the way in. The layers share nothing but the output
 * image, so their order decides which lies on top.
 */
#include "ui/Shadows.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::Shadows {

namespace {

// Three box blurs of the alpha channel in place approximate a Gaussian of `sigma`. The
// vertical pass walks rows with one running sum per column, so both passes read memory in
// order; each column still sums in the same order as a walk down it would.
void blurAlpha(std::vector<float>& a, int w, int h, double sigma) {
  if (sigma <= 0) return;
  // Three boxes of width b have a variance of 3(b² - 1)/12, solved here for b. The width used is
  // odd so that the box has a centre pixel: sigma 4 gives sqrt(65), rounded to 8, so half is 4 and
  // the width 9.
  const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1))));
  const int half = box / 2;
  const double width = 2 * half + 1;
  std::vector<float> tmp(a.size());
  std::vector<double> sums(static_cast<std::size_t>(w));
  const auto row = [w](std::vector<float>& v, int y) { return v.data() + static_cast<std::size_t>(y) * w; };
  const auto horizontal = [&] {
    for (int y = 0; y < h; ++y) {
      const float* in = row(a, y);
      float* out = row(tmp, y);
      double sum = 0;
      // Pixels past the edge count as zero while the divisor stays the full width, so a shape
      // touching the border fades there.
      for (int i = 0; i <= half && i < w; ++i) sum += in[i];
      for (int i = 0; i < w; ++i) {
        out[i] = static_cast<float>(sum / width);
        if (i - half >= 0) sum -= in[i - half];
        if (i + half + 1 < w) sum += in[i + half + 1];
      }
    }
    a.swap(tmp);
  };
  const auto vertical = [&] {
    // The sums outlive a pass, so each of the three vertical passes has to clear them first.
    std::fill(sums.begin(), sums.end(), 0.0);
    double* sum = sums.data();
    for (int i = 0; i <= half && i < h; ++i) {
      const float* in = row(a, i);
      for (int x = 0; x < w; ++x) sum[x] += in[x];
    }
    for (int i = 0; i < h; ++i) {
      float* out = row(tmp, i);
      for (int x = 0; x < w; ++x) out[x] = static_cast<float>(sum[x] / width);
      if (i - half >= 0) {
        const float* leaving = row(a, i - half);
        for (int x = 0; x < w; ++x) sum[x] -= leaving[x];
      }
      if (i + half + 1 < h) {
        const float* entering = row(a, i + half + 1);
        for (int x = 0; x < w; ++x) sum[x] += entering[x];
      }
    }
    a.swap(tmp);
  };
  for (int k = 0; k < 3; ++k) {
    horizontal();
    vertical();
  }
}

// A channel value in [0, 255] from a non-negative one, rounded half up as lround would.
int channel(double v) { return static_cast<int>(v + 0.5); }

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
      // The inner scope ends this painter before the mask's pixels are read.
      QPainter mp(&mask);
      mp.setRenderHint(QPainter::Antialiasing);
      // Scaling before translating keeps the offset in points.
      mp.scale(devicePixelRatio, devicePixelRatio);
      mp.translate(s.offset);
      mp.fillPath(shape, QColor(0, 0, 0, 255));
    }
    std::vector<float> a(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      const uchar* line = mask.constScanLine(y);
      for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = line[x] / 255.0f;
    }
    // Half the radius is the sigma in points; a radius of 8 at ratio 2 gives 8 pixels.
    blurAlpha(a, w, h, s.radius / 2 * devicePixelRatio);
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    const double r = s.color.redF(), g = s.color.greenF(), b = s.color.blueF(), alpha = s.color.alphaF();
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
      for (int x = 0; x < w; ++x) {
        // The clamp absorbs rounding left by the running sums, as channel() needs a value that is
        // not negative.
        const double v = std::clamp(a[static_cast<std::size_t>(y) * w + x] * alpha, 0.0, 1.0);
        // Colour is multiplied by v to suit the premultiplied format: full red at v 0.25 stores 64
        // in both red and alpha.
        line[x] = qRgba(channel(r * v * 255), channel(g * v * 255), channel(b * v * 255), channel(v * 255));
      }
    }
    composed.drawImage(0, 0, layer);
  }
  composed.end();
  // Set after drawing, since a painter opened on an image with a ratio would scale its coordinates
  // by it.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

}  // namespace vesk::Shadows
