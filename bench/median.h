// The middle of a benchmark's samples: the figure every engine benchmark reports.
#pragma once

#include <algorithm>
#include <vector>

namespace ov::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace ov::bench
