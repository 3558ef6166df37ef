/*
 * Gives a probe immediate line output, two ways of picking a percentile from sorted values, and a
 * timed run of the event loop.
 */
#include "diagnostics/InterimProbeOutput.hpp"

#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

namespace vesk::Diagnostics::interim {

void line(std::string_view text) {
  std::string out(text);
  out += '\n';
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed pipe or a full disk: the line is lost, the run goes on
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

double percentileRounding(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double at = std::round(q * static_cast<double>(sorted.size() - 1));
  // Testing for at <= 0 first keeps a negative value from being converted to an unsigned index.
  const std::size_t index = at <= 0 ? 0 : std::min(sorted.size() - 1, static_cast<std::size_t>(at));
  return sorted[index];
}

double percentileByCount(const std::vector<double>& sorted, double q) {
  const double at = std::trunc(q * static_cast<double>(sorted.size()));
  // The upper limit matters at q = 1: ten values give 10, which is brought back to index 9.
  const std::size_t index = at <= 0 ? 0 : std::min(sorted.size() - 1, static_cast<std::size_t>(at));
  return sorted[index];
}

void pump(double seconds) {
  // Written as a negation so that NaN returns at once too, as zero and negative values do.
  if (!(seconds > 0)) return;
  QEventLoop loop;
  // The cap of one day is 86,400,000 ms, which fits the int that the timer takes.
  QTimer::singleShot(static_cast<int>(std::llround(std::min(seconds, 86400.0) * 1000.0)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace vesk::Diagnostics::interim
