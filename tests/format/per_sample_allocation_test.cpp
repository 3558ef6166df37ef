// The engine feeds both writers on the accelerometer queue under its detector lock, so their
// sample paths must not allocate. This binary counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "FormatTestSupport.hpp"
#include "format/AcceptanceRecorder.hpp"
#include "format/PassiveCapture.hpp"

namespace {
std::atomic<long> allocations{0};
}

// These replace the global operators, so free() does pair with the malloc() above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vesk {
namespace {

constexpr std::int64_t kStep = 1'255'808;

TEST(PerSampleAllocation, PassiveCaptureSamplesAllocateNothing) {
  testing::TempDir dir;
  PassiveCapture::Config config;
  config.outputRoot = dir / "snippets";
  PassiveCapture capture(config, 796.3);
  std::int64_t t = 0;
  const long before = allocations.load();
  for (int i = 0; i < 10'000; ++i, t += kStep) capture.ingest(AccelSample{t, t, 0, 0, -1});  // ring wraps
  EXPECT_EQ(allocations.load(), before);
  capture.noteCandidate(t + 60'000'000'000, 0.05, false);  // armed, deadline far away
  const long afterOnset = allocations.load();
  for (int i = 0; i < 10'000; ++i, t += kStep) capture.ingest(AccelSample{t, t, 0, 0, -1});
  EXPECT_EQ(allocations.load(), afterOnset);
  EXPECT_EQ(capture.snippetsWritten(), 0);
}

TEST(PerSampleAllocation, AcceptanceRecorderSamplesAllocateNothing) {
  testing::TempDir dir;
  AcceptanceRecorder rec({dir.path(), Category::idle, Surface::desk, Split::train, 0, "", "t", 1250}, 0, 0,
                         [] { return std::int64_t{0}; });
  const long before = allocations.load();
  for (std::int64_t i = 0; i < 10'000; ++i) rec.ingest(AccelSample{i * kStep, i * kStep, 0, 0, -1});  // 4 flushes
  EXPECT_EQ(allocations.load(), before);
  rec.finish("done");
  EXPECT_EQ(std::filesystem::file_size(rec.dir() / "accel.bin"), 280'000u);
}

}  // namespace
}  // namespace vesk
