#pragma once
// How much the recent motion is confined to one direction, and which direction that is. Pair
// rescue compares a weak second crest's direction with the first tap's through this.
#include <array>
#include <cstdint>

namespace vesk {

struct Axis3 {
  double x;
  double y;
  double z;

  bool operator==(const Axis3&) const = default;
};

// Closed-form (trigonometric) eigen decomposition of a symmetric 3x3 matrix.
namespace SymmetricEigen3 {

struct Result {
  double lambda1;  // largest
  double lambda2;
  double lambda3;  // smallest
  double ux;       // unit eigenvector of lambda1
  double uy;
  double uz;

  bool operator==(const Result&) const = default;
};

Result decompose(double xx, double xy, double xz, double yy, double yz, double zz) noexcept;

}  // namespace SymmetricEigen3

class PolarizationTracker {
 public:
  static constexpr int maxWindow = 64;

  // The window is clamped to 2...64.
  explicit PolarizationTracker(std::int64_t window) noexcept;

  void process(double x, double y, double z) noexcept;
  void reset() noexcept;

  // Absolute cosine between the main axis and the unit vector (x, y, z).
  double alignment(double x, double y, double z) const noexcept;

  int window() const noexcept { return window_; }
  double rectilinearity() const noexcept { return rectilinearity_; }
  double axisX() const noexcept { return axisX_; }
  double axisY() const noexcept { return axisY_; }
  double axisZ() const noexcept { return axisZ_; }
  Axis3 axis() const noexcept { return {axisX_, axisY_, axisZ_}; }

  bool operator==(const PolarizationTracker&) const = default;

 private:
  int window_;
  // Fixed-size storage keeps the per-sample path free of allocation; slots past the window
  // stay zero, so equality over the whole arrays equals equality over the window.
  std::array<double, maxWindow> bufX_{};
  std::array<double, maxWindow> bufY_{};
  std::array<double, maxWindow> bufZ_{};
  int head_ = 0;
  int filled_ = 0;
  double rectilinearity_ = 0.0;
  double axisX_ = 0.0;
  double axisY_ = 0.0;
  double axisZ_ = 1.0;
};

}  // namespace vesk
