// Seeded mutations of the table inputs: the readers never crash, every error names a position
// inside the text, and whatever is accepted writes back to text that reads as the same thing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "activity/session_record.h"
#include "core/json/json.h"
#include "core/settings_record.h"
#include "game/manifest_record.h"
#include "game/moved_file_record.h"
#include "table_cases.h"

namespace ov {
namespace {

// Equal values; floats within a few units in the last place, since reading uses the fast
// (not always nearest) conversion of the reference reader.
bool same_value(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    if (!a.is_number() || !b.is_number()) return false;
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x == y || std::fabs(x - y) <= 4e-16 * std::fmax(std::fabs(x), std::fabs(y));
  }
  if (a.type() != b.type() || a.size() != b.size()) return a == b;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (it.key() != jt.key() || !same_value(it.value(), jt.value())) return false;
    }
    return true;
  }
  return a == b;
}

std::vector<std::string> corpus() {
  std::vector<std::string> seeds;
  for (const char* file : {"golden.tsv", "extra.tsv"}) {
    for (auto& row :
         test::load_table(std::string(OV_SOURCE_DIR) + "/tests/fixtures/json/" + file)) {
      if (row.input.size() < 4096) seeds.push_back(row.input);
    }
  }
  seeds.push_back(write_settings_pretty(default_settings()));
  seeds.push_back(write_sessions_pretty({{"1-2", 1, 2, 3, true, "765", "modded"}}));
  seeds.push_back(write_moved_files_compact({{"a", "b"}, {"c", "d"}}));
  return seeds;
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string kBytes = "{}[],:\"\\ \n\t0123456789-+.eEtrufalsn/u\x01\xc3\xa9\xff";
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  const int rounds = 1 + static_cast<int>(pick(3));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(5)) {
      case 0:  // insert a byte that matters to JSON
        s.insert(s.begin() + static_cast<long>(pick(s.size())), kBytes[pick(kBytes.size() - 1)]);
        break;
      case 1:  // delete a byte
        if (!s.empty()) s.erase(pick(s.size() - 1), 1);
        break;
      case 2:  // replace a byte
        if (!s.empty()) s[pick(s.size() - 1)] = kBytes[pick(kBytes.size() - 1)];
        break;
      case 3:  // repeat a slice
        if (!s.empty()) {
          const std::size_t at = pick(s.size() - 1);
          const std::size_t len = pick(std::min<std::size_t>(16, s.size() - at));
          s.insert(at, s.substr(at, len));
        }
        break;
      case 4:  // cut the end
        s.resize(pick(s.size()));
        break;
      default:  // flip a bit
        if (!s.empty()) s[pick(s.size() - 1)] ^= static_cast<char>(1 << pick(7));
    }
  }
  return s;
}

void expect_positioned(const std::string& error, const std::string& text) {
  static const std::regex kTail(" at line ([0-9]+) column ([0-9]+)$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(error, m, kTail)) << error;
  const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
  EXPECT_GE(std::stol(m[1]), 1);
  EXPECT_LE(std::stol(m[1]), lines) << error;
  EXPECT_LE(std::stoul(m[2]), text.size()) << error;
}

TEST(ReaderFuzz, MutatedInputsNeverCrashAndRoundTrip) {
  const auto seeds = corpus();
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(20261213);
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string text = mutate(seeds[rng() % seeds.size()], rng);
    SCOPED_TRACE(
        nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));

    const auto value = json::parse(text);
    if (value.ok()) {
      ++accepted;
      const std::string compact = json::write_compact(value.value());
      const auto again = json::parse(compact);
      ASSERT_TRUE(again.ok()) << compact << ": " << again.error();
      EXPECT_TRUE(same_value(again.value(), value.value())) << compact;
      const auto pretty = json::parse(json::write_pretty(value.value()));
      ASSERT_TRUE(pretty.ok());
      EXPECT_TRUE(same_value(pretty.value(), value.value()));
      const auto as_settings = read_settings_value(value.value());
      (void)as_settings;
    } else {
      expect_positioned(value.error(), text);
    }

    const auto settings = read_settings_document(text);
    if (settings.ok()) {
      if (std::isfinite(settings.value().volume)) {
        const auto back = read_settings_document(write_settings_compact(settings.value()));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value(), settings.value());
        const auto from_value = read_settings_value(settings_to_json(settings.value()));
        ASSERT_TRUE(from_value.ok()) << from_value.error();
        EXPECT_EQ(from_value.value(), settings.value());
      }
    } else {
      expect_positioned(settings.error(), text);
    }

    const auto sessions = read_sessions_json(text);
    if (sessions.ok()) {
      const auto back = read_sessions_json(write_sessions_pretty(sessions.value()));
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(back.value(), sessions.value());
    } else {
      expect_positioned(sessions.error(), text);
    }

    const auto moved = read_moved_files_json(text);
    if (moved.ok()) {
      const auto back = read_moved_files_json(write_moved_files_compact(moved.value()));
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back.value(), moved.value());
    } else {
      expect_positioned(moved.error(), text);
    }

    const auto manifest = read_manifest_json(text);
    if (manifest.ok()) {
      const auto back = read_manifest_json(write_manifest_pretty(manifest.value()));
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back.value(), manifest.value());
    } else {
      expect_positioned(manifest.error(), text);
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(accepted, 1000);  // the mutations must not all be rejects
}

}  // namespace
}  // namespace ov
