// The clean-up's tests' fixed clock, the ages of the files they make, and what the clean-up
// logged.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ov::testing {

inline constexpr std::int64_t kNow = 1'800'000'000'000'000'000;  // nanoseconds since 1970
inline constexpr std::int64_t kSecond = 1'000'000'000;

// Sets the last-write time to kNow minus the given seconds.
inline void age(const std::filesystem::path& p, std::int64_t seconds_ago) {
  const std::int64_t t = kNow - seconds_ago * kSecond;
  timespec times[2] = {{t / kSecond, t % kSecond}, {t / kSecond, t % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The messages of the data folder's launcher.log, without their times.
inline std::vector<std::string> log_messages(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::ifstream in(root / "launcher.log");
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

}  // namespace ov::testing
