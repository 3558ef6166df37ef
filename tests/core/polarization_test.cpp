/*
 * Pins a 3x3 symmetric eigen solver and a sliding-window tracker that reports a dominant axis and
 * a rectilinearity. The solver gets matrices whose eigenvalues can be worked out by hand, the
 * tracker short streams of x, y, z samples. Ties and signs are pinned as well, because an
 * eigenvector is defined only up to its sign and a repeated eigenvalue leaves the direction open.
 */
#include "core/DSPPolarization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vesk {
namespace {

// Arguments run xx, xy, xz, yy, yz, zz; the result holds the eigenvalues in descending order, then
// the unit vector of the largest. Diagonal 1, 3, 2 gives 3, 2, 1 with y, while diagonal 1, 2, 2
// ties y with z and the earlier axis wins.
TEST(SymmetricEigen3, DiagonalCases) {
  const auto id = SymmetricEigen3::decompose(1, 0, 0, 1, 0, 1);
  EXPECT_EQ(id, (SymmetricEigen3::Result{1, 1, 1, 1, 0, 0}));
  const auto zero = SymmetricEigen3::decompose(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(zero, (SymmetricEigen3::Result{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(SymmetricEigen3::decompose(1, 0, 0, 3, 0, 2), (SymmetricEigen3::Result{3, 2, 1, 0, 1, 0}));
  EXPECT_EQ(SymmetricEigen3::decompose(1, 0, 0, 2, 0, 2), (SymmetricEigen3::Result{2, 2, 1, 0, 1, 0}));
  EXPECT_EQ(SymmetricEigen3::decompose(1, 0, 0, 2, 0, 3), (SymmetricEigen3::Result{3, 2, 1, 0, 0, 1}));
  // NaN off-diagonal mass is not positive: treated as diagonal.
  EXPECT_EQ(SymmetricEigen3::decompose(2, std::nan(""), 0, 1, 0, 0).ux, 1.0);
}

TEST(SymmetricEigen3, GeneralMatrixEigenpairs) {
  const double a[3][3] = {{4, 1, 2}, {1, 3, 0.5}, {2, 0.5, 5}};
  const auto r = SymmetricEigen3::decompose(a[0][0], a[0][1], a[0][2], a[1][1], a[1][2], a[2][2]);
  EXPECT_GE(r.lambda1, r.lambda2);
  EXPECT_GE(r.lambda2, r.lambda3);
  EXPECT_NEAR(r.lambda1 + r.lambda2 + r.lambda3, 12.0, 1e-12);
  const double u[3] = {r.ux, r.uy, r.uz};
  EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-12);
  for (int i = 0; i < 3; ++i) {
    const double au = a[i][0] * u[0] + a[i][1] * u[1] + a[i][2] * u[2];
    EXPECT_NEAR(au, r.lambda1 * u[i], 1e-9);
  }
  // Dominant component made non-negative.
  EXPECT_GT(r.uz, 0.0);
  // Negating xy and xz mirrors the matrix in x, so the eigenvalues stay the same and z remains the
  // dominant component.
  const auto flipped = SymmetricEigen3::decompose(4, -1, -2, 3, 0.5, 5);
  EXPECT_GT(flipped.uz, 0.0);
  // Components of equal size: the tie goes to x, which is already non-negative here.
  const auto tie = SymmetricEigen3::decompose(1, -1, 0, 1, 0, 0);
  EXPECT_GT(tie.ux, 0.0);
  EXPECT_EQ(tie.uy, -tie.ux);
  EXPECT_NEAR(tie.ux, std::sqrt(0.5), 1e-12);
}

TEST(PolarizationTracker, WindowClampAndWarmUp) {
  EXPECT_EQ(PolarizationTracker(1).window(), 2);
  EXPECT_EQ(PolarizationTracker(-7).window(), 2);
  EXPECT_EQ(PolarizationTracker(100).window(), 64);
  EXPECT_EQ(PolarizationTracker::maxWindow, 64);

  PolarizationTracker t(8);
  for (int i = 0; i < 7; ++i) {
    t.process(0.0, 0.5, 0.0);
    EXPECT_EQ(t.rectilinearity(), 0.0);
    EXPECT_EQ(t.axis(), (Axis3{0, 0, 1}));
  }
  // The eighth sample fills the window and ends the defaults. A constant input counts as a perfect
  // line, so the mean is not subtracted; otherwise this window would look all zero.
  t.process(0.0, 0.5, 0.0);
  EXPECT_EQ(t.rectilinearity(), 1.0);
  EXPECT_EQ(t.axis(), (Axis3{0, 1, 0}));
  EXPECT_EQ(t.alignment(0, 0, 1), 0.0);
  EXPECT_EQ(t.alignment(0, -1, 0), 1.0);
  t.reset();
  EXPECT_EQ(t, PolarizationTracker(8));
  EXPECT_EQ(t.alignment(0, 0, 1), 1.0);
}

TEST(PolarizationTracker, LineAlongDiagonalTakesEarlierTieAndSignRule) {
  PolarizationTracker t(8);
  for (int i = 0; i < 8; ++i) {
    const double s = i % 2 == 0 ? 1.0 : -1.0;
    t.process(s, s, 0.0);
  }
  EXPECT_NEAR(t.rectilinearity(), 1.0, 1e-8);
  EXPECT_EQ(t.axisX(), t.axisY());
  EXPECT_NEAR(t.axisX(), 0.7071067811865476, 1e-12);
  EXPECT_GT(t.axisX(), 0.0);
  EXPECT_EQ(t.axisZ(), 0.0);
  // Eight samples of size 1 along x = y sum to 8 in xx, xy and yy, which gives eigenvalues 16, 0,
  // 0.
  const auto r = SymmetricEigen3::decompose(8, 8, 0, 8, 0, 0);
  EXPECT_NEAR(r.lambda1, 16.0, 1e-12);
  EXPECT_NEAR(r.lambda2, 0.0, 1e-7);
  EXPECT_NEAR(r.lambda3, 0.0, 1e-7);
}

TEST(PolarizationTracker, AllZeroWindowAndSlidingOut) {
  PolarizationTracker t(4);
  for (int i = 0; i < 4; ++i) t.process(0, 0, 0);
  EXPECT_EQ(t.rectilinearity(), 0.0);
  // A full window of zeros reports x, unlike the z default during warm-up.
  EXPECT_EQ(t.axis(), (Axis3{1, 0, 0}));
  // Only the last window counts: an old x-line slides out under a z-line.
  for (int i = 0; i < 4; ++i) t.process(i % 2 ? 1.0 : -1.0, 0, 0);
  EXPECT_EQ(t.axis(), (Axis3{1, 0, 0}));
  for (int i = 0; i < 4; ++i) t.process(0, 0, i % 2 ? 1.0 : -1.0);
  EXPECT_EQ(t.axis(), (Axis3{0, 0, 1}));
  EXPECT_EQ(t.rectilinearity(), 1.0);
}

}  // namespace
}  // namespace vesk
