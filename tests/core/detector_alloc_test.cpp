// The sample road must not allocate: counts every global allocation made while a realistic
// stream goes through the detector.
//
// The replacement operator new is malloc-backed and its delete free-based, which g++ cannot
// see through once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/Detector.hpp"
#include "sim/SignalModel.hpp"

namespace {
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vesk {
namespace {

constexpr std::int64_t ms = 1'000'000;

std::vector<AccelSample> stream(platform::SignalModel& model, std::size_t count) {
  std::vector<AccelSample> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t t = platform::signalSampleTime(k);
    const auto v = model.sample(t);
    out.push_back(AccelSample{t, t, static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)});
  }
  return out;
}

TEST(DetectorAllocation, QuietStreamAllocatesNothing) {
  for (const DSPTuning* tuning : {&DSPTuning::defaults(), &DSPTuning::lapPairingExperiment(), &DSPTuning::resonatorFrontEnd()}) {
    platform::SignalModel model(3);
    const auto samples = stream(model, 10 * 796);
    TapDetector detector(DetectorConfig{}, *tuning);
    allocations = 0;
    counting = true;
    for (const auto& s : samples) {
      auto trigger = detector.ingest(s);
      auto onsets = detector.drainOnsets();
      auto groups = detector.drainGroups();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
  }
}

TEST(DetectorAllocation, OnlyEventsAllocate) {
  platform::SignalModel model(5);
  for (int i = 0; i < 10; ++i) {
    model.addKnock((1000 + 1000 * i) * ms, 0.08);
    model.addKnock((1150 + 1000 * i) * ms, 0.07);
    model.addKeystroke((1600 + 1000 * i) * ms);
  }
  const auto samples = stream(model, 12 * 796);
  TapDetector detector(DetectorConfig{}, DSPTuning::defaults());
  long triggers = 0, onsets = 0, groups = 0;
  allocations = 0;
  counting = true;
  for (const auto& s : samples) {
    if (detector.ingest(s)) ++triggers;
    onsets += static_cast<long>(detector.drainOnsets().size());
    groups += static_cast<long>(detector.drainGroups().size());
  }
  counting = false;
  EXPECT_EQ(triggers, 10);
  // A drained batch is one array; a group or trigger carries one array of onset times.
  EXPECT_LE(allocations.load(), onsets + 3 * groups + 2 * triggers);
}

}  // namespace
}  // namespace vesk
