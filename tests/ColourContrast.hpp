#pragma once
// WCAG's contrast ratio of two opaque colours (1 for the same colour, 21 for black on white),
// for tests that hold what a window draws to a legible minimum.
#include <QColor>

#include <algorithm>
#include <cmath>

namespace vesk::testing {

inline double relativeLuminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace vesk::testing
