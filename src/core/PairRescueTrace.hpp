#pragma once
// An optional process-wide observer of pair rescues, for diagnostics. Nothing in the program
// installs one, so tracing costs a test of an empty function per rescue.
#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

struct PairRescueTrace {
  struct Record {
    std::int64_t anchorTNs = 0;     // the group's single tap
    double anchorAmplitude = 0;     // its held peak
    std::int64_t crestTNs = 0;      // the rescued crest
    double crestAmplitude = 0;      // the crest's envelope
    double threshold = 0;           // the threshold in force at the crest
    double rect = 0;                // the crest's rectilinearity

    // crestAmplitude / anchorAmplitude, or +infinity when the anchor is not above 0.
    double ratio() const;
    std::int64_t interTapNs() const;
    // "RESCUE anchorTNs=… anchorAmp=… crestTNs=… crestAmp=… ratio=… thr=… rect=… dtMs=…"
    std::string line() const;

    bool operator==(const Record&) const = default;
  };

  // Called on the thread that feeds the detector. It is not synchronised: install it before
  // detection starts, or make sure no detector closes a group meanwhile. Empty means none.
  static std::function<void(const Record&)> sink;

  PairRescueTrace() = delete;
};

}  // namespace vesk
