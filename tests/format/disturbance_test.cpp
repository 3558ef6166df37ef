#include <gtest/gtest.h>

#include <cmath>

#include "format/Disturbance.hpp"

namespace vesk {
namespace {

std::vector<AccelSample> still(std::size_t n) { return std::vector<AccelSample>(n, AccelSample{0, 0, 0.1f, 0.2f, -1.0f}); }

// Samples whose i-th change is exactly i * step on x, so the sorted changes are known.
std::vector<AccelSample> ramp(std::size_t n, float step) {
  std::vector<AccelSample> v;
  float x = 0;
  for (std::size_t i = 0; i < n; ++i) {
    x += static_cast<float>(i) * step;
    v.push_back(AccelSample{static_cast<std::int64_t>(i), 0, x, 0, 0});
  }
  return v;
}

double change(const AccelSample& a, const AccelSample& b) {
  const double dx = static_cast<float>(b.x - a.x), dy = static_cast<float>(b.y - a.y), dz = static_cast<float>(b.z - a.z);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(Disturbance, FewerThan400SamplesGiveZero) {
  auto v = ramp(399, 0.01f);
  EXPECT_EQ(Disturbance::p999(v), 0.0);
  EXPECT_EQ(Disturbance::p999({}), 0.0);
  EXPECT_EQ(Disturbance::p999(still(400)), 0.0);
  EXPECT_EQ(Disturbance::confoundFloor, 0.004);
}

TEST(Disturbance, IndexOfThePercentile) {
  struct Case {
    std::size_t n;
    std::size_t rankFromTop;  // 0 = the largest change
  } cases[] = {{400, 0}, {1001, 0}, {2001, 1}};
  for (const auto& c : cases) {
    const auto v = ramp(c.n, 1e-6f);
    std::vector<double> changes;
    for (std::size_t i = 1; i < v.size(); ++i) changes.push_back(change(v[i - 1], v[i]));
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(Disturbance::p999(v), changes[changes.size() - 1 - c.rankFromTop]) << c.n;
  }
}

TEST(Disturbance, OneDisplacedSampleMakesTwoChanges) {
  auto v = still(1000);
  v[500].x += 0.05f;
  const double expected = static_cast<double>(static_cast<float>(v[500].x - v[499].x));
  EXPECT_NEAR(expected, 0.05, 1e-6);
  EXPECT_EQ(Disturbance::p999(v), expected);  // index 998 of 999 changes: one of the two
  // With 2,000 changes the index is 1998, the second largest: still one of the pair.
  auto longer = still(2001);
  longer[100].y -= 0.05f;
  EXPECT_NEAR(Disturbance::p999(longer), 0.05, 1e-6);
  // The time stamps play no part.
  for (auto& s : longer) s.tNs = 0;
  EXPECT_NEAR(Disturbance::p999(longer), 0.05, 1e-6);
}

TEST(Disturbance, CorruptValuesDoNotBreakTheSort) {
  auto v = ramp(2000, 1e-6f);
  v[7].z = std::nanf("");
  v[900].x = INFINITY;
  const double p = Disturbance::p999(v);
  EXPECT_TRUE(std::isnan(p) || std::isinf(p) || p >= 0);
}

}  // namespace
}  // namespace vesk
