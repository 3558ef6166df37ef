/*
 * Measures how closely recent three-axis motion follows one straight line, and along which
 * direction. Each call to process stores a sample in a ring; once the ring is full, the window's
 * second moments form a symmetric matrix that decompose breaks into eigenvalues and a main axis.
 * Those results stay stored until the next sample, and alignment compares a given direction with
 * them. Until the window fills, the tracker reports 0 and the z axis.
 */
#include "core/DSPPolarization.hpp"

#include <cmath>
#include <utility>

namespace vesk {

namespace SymmetricEigen3 {

namespace {

struct Vec {
  double x, y, z;
};

Vec cross(const Vec& a, const Vec& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double squaredLength(const Vec& v) noexcept { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Three compare-and-swap steps sort the values, while the axis is chosen from the unsorted inputs
// so that it still names the right coordinate. For (1, 3, 2) the result is 3, 2, 1 with the axis
// on y. Ties go to x, then y.
Result diagonal(double xx, double yy, double zz) noexcept {
  double a = xx, b = yy, c = zz;
  if (a < b) std::swap(a, b);
  if (b < c) std::swap(b, c);
  if (a < b) std::swap(a, b);
  Result r{a, b, c, 0.0, 0.0, 1.0};
  if (xx >= yy && xx >= zz) {
    r.ux = 1.0;
    r.uz = 0.0;
  } else if (yy >= zz) {
    r.uy = 1.0;
    r.uz = 0.0;
  }
  return r;
}

}  // namespace

Result decompose(double xx, double xy, double xz, double yy, double yz, double zz) noexcept {
  const double p1 = xy * xy + xz * xz + yz * yz;
  // Without off-diagonal terms the coordinate axes are already eigenvectors. The negated
  // comparison also sends NaN this way.
  if (!(p1 > 0.0)) return diagonal(xx, yy, zz);

  const double q = (xx + yy + zz) / 3.0;
  const double dx = xx - q;
  const double dy = yy - q;
  const double dz = zz - q;
  const double p2 = dx * dx + dy * dy + dz * dz + 2.0 * p1;
  // p is a divisor below, so a spread that underflows to 0 must leave here.
  if (!(p2 / 6.0 > 0.0)) return diagonal(xx, yy, zz);
  const double p = std::sqrt(p2 / 6.0);

  const double b11 = (xx - q) / p;
  const double b22 = (yy - q) / p;
  const double b33 = (zz - q) / p;
  const double b12 = xy / p;
  const double b13 = xz / p;
  const double b23 = yz / p;
  const double det = b11 * (b22 * b33 - b23 * b23) - b12 * (b12 * b33 - b23 * b13) +
                     b13 * (b12 * b23 - b22 * b13);
  double r = det / 2.0;
  // Rounding can push r just past ±1, where acos would return NaN.
  if (r <= -1.0) {
    r = -1.0;
  } else if (r > 1.0) {
    r = 1.0;
  }

  const double phi = std::acos(r) / 3.0;
  // phi lies between 0 and pi/3, which makes lambda1 the largest and lambda3 the smallest; lambda2
  // follows from the trace. With 2 on the diagonal and xy = 1, q is 2, r is 0 and the eigenvalues
  // come out as 3, 2, 1.
  const double lambda1 = q + 2.0 * p * std::cos(phi);
  const double lambda3 = q + 2.0 * p * std::cos(phi + 2.0943951023931953);
  const double lambda2 = 3.0 * q - lambda1 - lambda3;

  // The eigenvector is perpendicular to every row of the matrix minus lambda1, so the cross
  // product of two rows points along it. Rows may be parallel, hence the longest of three products
  // is kept.
  const Vec r0{xx - lambda1, xy, xz};
  const Vec r1{xy, yy - lambda1, yz};
  const Vec r2{xz, yz, zz - lambda1};
  const Vec c01 = cross(r0, r1);
  const Vec c02 = cross(r0, r2);
  const Vec c12 = cross(r1, r2);
  Vec best = c01;
  double bestLength = squaredLength(c01);
  if (const double l = squaredLength(c02); l > bestLength) {
    best = c02;
    bestLength = l;
  }
  if (const double l = squaredLength(c12); l > bestLength) {
    best = c12;
    bestLength = l;
  }

  Result result{lambda1, lambda2, lambda3, 0.0, 0.0, 1.0};
  // When lambda1 is a repeated eigenvalue all three products vanish and no single axis exists; z
  // stands in.
  if (!(bestLength > 0.0)) return result;
  const double length = std::sqrt(bestLength);
  double ux = best.x / length;
  double uy = best.y / length;
  double uz = best.z / length;
  // An eigenvector has no sign of its own; fixing the dominant component non-negative makes
  // axes from neighbouring windows comparable.
  double dominant = ux;
  if (std::fabs(uy) > std::fabs(dominant)) dominant = uy;
  if (std::fabs(uz) > std::fabs(dominant)) dominant = uz;
  if (dominant < 0.0) {
    ux = -ux;
    uy = -uy;
    uz = -uz;
  }
  result.ux = ux;
  result.uy = uy;
  result.uz = uz;
  return result;
}

}  // namespace SymmetricEigen3

// The limits are compared in 64 bits before the cast, so a huge window becomes 64 instead of being
// truncated.
PolarizationTracker::PolarizationTracker(std::int64_t window) noexcept
    : window_(window < 2 ? 2 : (window > maxWindow ? maxWindow : static_cast<int>(window))) {}

void PolarizationTracker::process(double x, double y, double z) noexcept {
  bufX_[head_] = x;
  bufY_[head_] = y;
  bufZ_[head_] = z;
  head_ = head_ + 1 == window_ ? 0 : head_ + 1;
  if (filled_ < window_) ++filled_;
  if (filled_ < window_) {
    rectilinearity_ = 0.0;
    axisX_ = 0.0;
    axisY_ = 0.0;
    axisZ_ = 1.0;
    return;
  }

  // The sums are taken about zero, not about the mean, and are not divided by the window length,
  // since neither the eigenvalue ratio nor the axis depends on scale.
  double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
  // Oldest first: once the window is full the slot at head is the oldest.
  int slot = head_;
  for (int n = 0; n < window_; ++n) {
    const double sx = bufX_[slot];
    const double sy = bufY_[slot];
    const double sz = bufZ_[slot];
    xx += sx * sx;
    xy += sx * sy;
    xz += sx * sz;
    yy += sy * sy;
    yz += sy * sz;
    zz += sz * sz;
    slot = slot + 1 == window_ ? 0 : slot + 1;
  }

  const SymmetricEigen3::Result r = SymmetricEigen3::decompose(xx, xy, xz, yy, yz, zz);
  // Eigenvalues 3, 2, 1 give 1/3; motion along a single line gives about 1. An all-zero window has
  // lambda1 = 0 and must not reach the division.
  rectilinearity_ = r.lambda1 > 0.0 ? 1.0 - r.lambda2 / r.lambda1 : 0.0;
  axisX_ = r.ux;
  axisY_ = r.uy;
  axisZ_ = r.uz;
}

void PolarizationTracker::reset() noexcept {
  bufX_.fill(0.0);
  bufY_.fill(0.0);
  bufZ_.fill(0.0);
  head_ = 0;
  filled_ = 0;
  rectilinearity_ = 0.0;
  axisX_ = 0.0;
  axisY_ = 0.0;
  axisZ_ = 1.0;
}

double PolarizationTracker::alignment(double x, double y, double z) const noexcept {
  return std::fabs(x * axisX_ + y * axisY_ + z * axisZ_);
}

}  // namespace vesk
