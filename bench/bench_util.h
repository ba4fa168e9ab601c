// Small helpers for the figure-printing benchmarks.
#pragma once

#include <ctime>
#include <functional>

namespace bench {

// Host CPU time per call of `work`, in microseconds, over `iterations` calls.
inline double CpuMicrosPerCall(int iterations, const std::function<void()>& work) {
  const std::clock_t start = std::clock();
  for (int i = 0; i < iterations; ++i) work();
  const std::clock_t end = std::clock();
  return 1e6 * static_cast<double>(end - start) / CLOCKS_PER_SEC / iterations;
}

}  // namespace bench
