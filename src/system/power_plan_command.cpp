#include "core/ascii.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/pool.h"
#include "core/utf8.h"
#include "system/system_commands.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlanFileName = "previous-power-plan.txt";
// One scheme GUID; a larger file is as damaged as an unreadable one.
constexpr std::uint64_t kSavedPlanLimit = 4096;
constexpr const char* kNoActivePlan = "Không đọc được cấu hình nguồn hiện tại.";
constexpr const char* kNoSavedPlan = "Chưa có cấu hình nguồn để khôi phục.";
// Some machines offer no High performance plan (power-profiles-daemon offers "performance" only
// where the hardware has it; many Windows laptops lack the plan too).
constexpr const char* kNoHighPerformance =
    "This PC offers no performance power profile; nothing was changed.";

// Decodes one UTF-8 sequence at `i` (valid input assumed) and advances past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += 1 + extra;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The first white-space separated word that is 36 bytes long with exactly four '-'.
std::optional<std::string> find_scheme_token(std::string_view text) {
  std::string word;
  auto take = [&]() -> std::optional<std::string> {
    std::optional<std::string> found;
    if (word.size() == 36 && std::count(word.begin(), word.end(), '-') == 4) found = word;
    word.clear();
    return found;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (is_unicode_space(cp)) {
      if (auto found = take()) return found;
    } else {
      word.append(text.substr(start, i - start));
    }
  }
  return take();
}

// Whether powercfg's table of schemes names the High performance scheme.
bool lists_high_performance(std::string_view table) {
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = table.size();
    if (equal_ignoring_ascii_case(table.substr(start, end - start), kHighPerformanceScheme))
      return true;
    start = end + 1;
  }
  return false;
}

std::string tool_error(const Result<std::string>& result) {
  // The page shows the text; an empty one would read as no reason at all.
  return result.error().empty() ? "The power tool failed without a message." : result.error();
}

// The saved plan, or nothing when the file is missing, unreadable, not UTF-8 text or holds no
// scheme GUID (a damaged file must not be handed to the tool).
std::optional<std::string> read_saved_plan(const fs::path& file) {
  auto text = read_whole_file(file, kSavedPlanLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string plan = trim_unicode(*text);
  if (!is_scheme_guid(plan)) return std::nullopt;
  return plan;
}

}  // namespace

bool is_scheme_guid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash_place ? c != '-' : !hex) return false;
  }
  return true;
}

void optimize_system_on_pool(AppState& state, bool restore, Resolver resolve,
                             std::shared_ptr<PowerConfig> power) {
  // The power service answers over the system bus; the window's thread must not wait for it.
  state.pool().spawn_task(
      [root = state.dataRoot, restore, power] { return optimize_system(root, restore, *power); },
      std::move(resolve));
}

JsonResult optimize_system(const fs::path& data_root, bool restore, PowerConfig& power) {
  const fs::path plan_file = data_root / kPlanFileName;
  auto active = power.run_powercfg({"/getactivescheme"});
  if (!active.ok()) return fail(tool_error(active));

  if (!restore) {
    auto scheme = find_scheme_token(active.value());
    if (!scheme) return fail(kNoActivePlan);
    // Asked before anything is saved, so a machine without the plan is left as it was.
    auto schemes = power.run_powercfg({"/list"});
    if (!schemes.ok()) return fail(tool_error(schemes));
    if (!lists_high_performance(schemes.value())) return fail(kNoHighPerformance);
    // Only the plan from before the first switch is kept. A file that names no plan counts as
    // absent and is written again, so a damaged file cannot block every later restore.
    std::error_code ec;
    auto facts = fs::status(plan_file, ec);
    bool present = !ec && fs::exists(facts);
    bool keep = present && (!fs::is_regular_file(facts) || read_saved_plan(plan_file));
    if (!keep) {
      Status written = write_file_durably(plan_file, *scheme, kSavedPlanLimit);
      if (!written.ok()) return fail(written.error());
    }
    auto switched = power.run_powercfg({"/setactive", "SCHEME_MIN"});
    if (!switched.ok()) return fail(tool_error(switched));
  } else {
    auto saved = read_saved_plan(plan_file);
    if (!saved) return fail(kNoSavedPlan);
    auto restored = power.run_powercfg({"/setactive", *saved});
    if (!restored.ok()) return fail(tool_error(restored));
  }

  auto now_active = power.run_powercfg({"/getactivescheme"});
  if (!now_active.ok()) return fail(tool_error(now_active));
  return Json{{"active", now_active.value()}};
}

}  // namespace ov
