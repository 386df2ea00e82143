// "Optimize PC" against the power-profiles service on a system bus of the test's own: the
// service as power-profiles-daemon and tuned-ppd serve it (tests/fakes/power_service), under
// either of its names, with no powerprofilesctl anywhere on PATH.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/testing.h"
#include "core/settings_record.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/private_keyring.h"
#include "fakes/platform/temp_files.h"
#include "platform/power_plan.h"
#include "platform/system_snapshot.h"
#include "system/system_commands.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

constexpr const char* kNewName = "org.freedesktop.UPower.PowerProfiles";
constexpr const char* kOldName = "net.hadess.PowerProfiles";
constexpr const char* kBalancedLine =
    "Power Scheme GUID: 381b4222-f693-41f3-9bb0-b2c95ba9e6fa  (Balanced)\n";
constexpr const char* kHighLine =
    "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)\n";
constexpr const char* kBalancedGuid = "381b4222-f693-41f3-9bb0-b2c95ba9e6fa";

// Sets a variable of the process for one test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Waits until `name` has an owner on the bus at `address`, by the bus's own word of it (its
// NameOwnerChanged signal), or `limit` has passed.
bool name_appears(const std::string& address, const char* name, std::chrono::seconds limit) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool appeared = false;
  bool out_of_time = false;
  GDBusConnection* bus = testing::connect_to_bus(address);
  if (bus != nullptr) {
    const guint watch = g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer seen) {
          *static_cast<bool*>(seen) = true;
        },
        nullptr, &appeared, nullptr);
    GSource* timer = g_timeout_source_new_seconds(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer late) {
          *static_cast<bool*>(late) = true;
          return G_SOURCE_REMOVE;
        },
        &out_of_time, nullptr);
    g_source_attach(timer, context);
    while (!appeared && !out_of_time) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_bus_unwatch_name(watch);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return appeared;
}

// A system bus of the test's own (DBUS_SYSTEM_BUS_ADDRESS names it) with the fake service on it
// when `service` is given (its options; see fake_power_service.cpp), and a PATH that holds
// nothing, powerprofilesctl least of all.
class PowerRig {
 public:
  explicit PowerRig(std::optional<std::vector<std::string>> service)
      : bus_(dir_.path() / "bus", "system"),
        bus_env_("DBUS_SYSTEM_BUS_ADDRESS", bus_.address()),
        path_env_("PATH", (dir_.path() / "empty-bin").string()) {
    fs::create_directories(dir_.path() / "empty-bin");
    if (!bus_.up()) {
      failure_ = "dbus-daemon did not start: " + read_file(dir_.path() / "bus/bus.log");
      return;
    }
    if (!service) return;
    std::vector<std::string> argv = {OV_BINARY_DIR "/fake-power-service"};
    argv.insert(argv.end(), service->begin(), service->end());
    pid_ = testing::start_owned_child(argv, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address()}, "",
                                      log_path());
    std::string served = "both";
    for (size_t i = 0; i + 1 < service->size(); ++i)
      if ((*service)[i] == "--names") served = (*service)[i + 1];
    std::vector<const char*> names;
    if (served != "old") names.push_back(kNewName);
    if (served != "new") names.push_back(kOldName);
    for (const char* name : names) {
      if (!name_appears(bus_.address(), name, std::chrono::seconds(20))) {
        failure_ = std::string("the fake service did not take ") + name + ": " + log();
        return;
      }
    }
  }
  ~PowerRig() { testing::end_owned_child(pid_); }

  // Empty when the bus and the service are up.
  const std::string& failure() const { return failure_; }
  const fs::path& root() const { return dir_.path(); }
  fs::path log_path() const { return dir_.path() / "service.log"; }
  // What the service wrote: a line "set <profile>" for each set it was asked.
  std::string log() const { return fs::exists(log_path()) ? read_file(log_path()) : ""; }

  // The active profile, read straight from the service over a connection of the test's own.
  std::string active() const {
    std::string profile;
    GDBusConnection* bus = testing::connect_to_bus(bus_.address());
    if (bus == nullptr) return profile;
    for (const auto& [name, path] : {std::pair{kNewName, "/org/freedesktop/UPower/PowerProfiles"},
                                     std::pair{kOldName, "/net/hadess/PowerProfiles"}}) {
      GVariant* got = g_dbus_connection_call_sync(
          bus, name, path, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", name, "ActiveProfile"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (got == nullptr) continue;
      GVariant* value = nullptr;
      g_variant_get(got, "(v)", &value);
      profile = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
      g_variant_unref(got);
      break;
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return profile;
  }

 private:
  testing::TempDir dir_;
  testing::PrivateBus bus_;
  ScopedEnv bus_env_;
  ScopedEnv path_env_;
  pid_t pid_ = -1;
  std::string failure_;
};

// A result as one text, to compare whole.
std::string shown(const Result<std::string>& r) {
  return r.ok() ? "value: " + r.value() : "error: " + r.error();
}
std::string shown(const JsonResult& r) {
  return r.ok() ? "value: " + r->dump() : "error: " + r.error();
}
// The answer's "active", or its error.
std::string active_of(const JsonResult& answer) {
  if (!answer.ok()) return shown(answer);
  return shown(Result<std::string>(answer->at("active").get<std::string>()));
}

// A switch and a restore, under either name and both, and every way the service can fail the
// player: what each answers, what the service was asked, where the profile ends and what was
// saved.
TEST(PowerService, SwitchAndRestoreOverTheSystemBus) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<Args> service;  // nullopt: nothing serves the names
    Result<std::string> switched;
    std::string sets_after_switch;  // the service's log
    std::string active_after_switch;
    std::optional<std::string> saved;  // previous-power-plan.txt
    Result<std::string> restored;      // then a restore
  } cases[] = {
      {"both names (power-profiles-daemon 0.20 and later, tuned-ppd)", Args{"--names", "both"},
       std::string(kHighLine), "set performance\n", "performance", std::string(kBalancedGuid),
       std::string(kBalancedLine)},
      {"only the older name (power-profiles-daemon before 0.20)", Args{"--names", "old"},
       std::string(kHighLine), "set performance\n", "performance", std::string(kBalancedGuid),
       std::string(kBalancedLine)},
      {"only the newer name", Args{"--names", "new"}, std::string(kHighLine), "set performance\n",
       "performance", std::string(kBalancedGuid), std::string(kBalancedLine)},
      // power-profiles-daemon offers performance only where the hardware has it.
      {"no performance profile", Args{"--profiles", "power-saver,balanced"},
       fail("This PC offers no performance power profile; nothing was changed."), "", "balanced",
       std::nullopt, fail("Chưa có cấu hình nguồn để khôi phục.")},
      {"no service", std::nullopt, fail(kNoPowerService), "", "", std::nullopt,
       fail(kNoPowerService)},
      // polkit's refusal: the service names the action, which the player is not shown.
      {"a set polkit refuses", Args{"--refuse-set", "denied"}, fail(kPowerSwitchNotAllowed),
       "set performance\n", "balanced", std::string(kBalancedGuid), fail(kPowerSwitchNotAllowed)},
      {"a set the service refuses with its reason", Args{"--refuse-set", "failed"},
       fail(std::string(kPowerSwitchRefused) + "Profile switching is held by another application"),
       "set performance\n", "balanced", std::string(kBalancedGuid),
       fail(std::string(kPowerSwitchRefused) + "Profile switching is held by another application")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PowerRig rig(c.service);
    ASSERT_EQ(rig.failure(), "");
    auto power = make_power_profiles_config(std::chrono::seconds(5));
    const fs::path plan = rig.root() / "previous-power-plan.txt";

    const JsonResult switched = optimize_system(rig.root(), false, *power);
    EXPECT_EQ(active_of(switched), shown(c.switched));
    EXPECT_EQ(rig.log(), c.sets_after_switch);
    if (c.service) {
      EXPECT_EQ(rig.active(), c.active_after_switch);
    }
    if (c.saved) {
      EXPECT_EQ(read_file(plan), *c.saved);
    } else {
      EXPECT_FALSE(fs::exists(plan));
    }

    EXPECT_EQ(active_of(optimize_system(rig.root(), true, *power)), shown(c.restored));
    if (c.restored.ok()) {
      EXPECT_EQ(rig.active(), "balanced");
    }
    // The restore leaves the saved plan where it was.
    if (c.saved) {
      EXPECT_EQ(read_file(plan), *c.saved);
    }
    // No bus jargon reaches the player.
    const std::string said = shown(switched);
    EXPECT_EQ(said.find("org.freedesktop"), std::string::npos);
    EXPECT_EQ(said.find("GDBus"), std::string::npos);
  }
}

// The layer's answers in powercfg's terms, straight from the service's properties.
TEST(PowerService, PowercfgCallsInTheServicesTerms) {
  using Args = std::vector<std::string>;
  struct Case {
    Args service;
    Args call;
    Result<std::string> expected;
    std::string active_after;
  } cases[] = {
      {{"--active", "power-saver"},
       {"/getactivescheme"},
       std::string("Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)\n"),
       "power-saver"},
      // tuned-ppd maps a tuned profile it knows no name for to one of its own; one the layer
      // does not know is told as such.
      {{"--active", "turbo"}, {"/getactivescheme"}, fail("Unknown power profile: turbo"), "turbo"},
      {{"--active", "performance"},
       {"/list"},
       std::string("Existing Power Schemes (* Active)\n-----------------------------------\n"
                   "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)\n"
                   "Power Scheme GUID: 381b4222-f693-41f3-9bb0-b2c95ba9e6fa  (Balanced)\n"
                   "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance) "
                   "*\n"),
       "performance"},
      {{}, {"/setactive", "A1841308-3541-4FAB-BC81-F71556F20B4A"}, std::string(), "power-saver"},
      {{}, {"/setactive", "SCHEME_MAX"}, std::string(), "power-saver"},
      {{},
       {"/setactive", "not-a-scheme"},
       fail("The power scheme does not exist on this system."),
       "balanced"},
      {{"--profiles", "power-saver,balanced"},
       {"/setactive", "SCHEME_MIN"},
       fail(std::string(kPowerSwitchRefused) + "Invalid profile name 'performance'"),
       "balanced"},
      {{}, {"/query"}, fail("Invalid parameters for the power tool."), "balanced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0] + " " + (c.service.empty() ? "" : c.service.back()));
    PowerRig rig(c.service);
    ASSERT_EQ(rig.failure(), "");
    EXPECT_EQ(shown(make_power_profiles_config(std::chrono::seconds(5))->run_powercfg(c.call)),
              shown(c.expected));
    EXPECT_EQ(rig.active(), c.active_after);
  }
}

// A machine without a system bus (a container, a minimal install) gets the same one line.
TEST(PowerService, NoSystemBusNamesWhatToInstall) {
  testing::TempDir dir;
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  auto power = make_power_profiles_config(std::chrono::seconds(5));
  EXPECT_EQ(shown(power->run_powercfg({"/getactivescheme"})),
            shown(Result<std::string>(fail(kNoPowerService))));
}

// A service that takes a set and never answers it: the call ends at its limit.
TEST(PowerService, AServiceThatNeverAnswersEndsAtTheLimit) {
  PowerRig rig(std::vector<std::string>{"--silent-set"});
  ASSERT_EQ(rig.failure(), "");
  auto power = make_power_profiles_config(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shown(power->run_powercfg({"/setactive", "SCHEME_MIN"})),
            shown(Result<std::string>(fail(kPowerServiceSilent))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(rig.log(), "set performance\n");
}

// The command's body runs on the pool: the caller, the window's thread, is back before the
// service has answered.
TEST(PowerService, TheWindowsThreadNeverWaitsForTheService) {
  testing::TempDir root;
  AppState state(root.path(), default_settings(), testing::quiet_services(),
                 SystemSnapshot(std::make_shared<fakes::FakeProcessSource>(),
                                std::make_shared<fakes::FakeSystemReader>()));
  auto power = std::make_shared<fakes::FakePowerConfig>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  power->handler = [released](const std::vector<std::string>& args) -> Result<std::string> {
    // The service answers only once the test has seen the caller back.
    if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return fail("the caller waited for the service");
    return std::string(args[0] == "/getactivescheme" ? kBalancedLine : "");
  };
  std::promise<JsonResult> answered;
  auto answer = answered.get_future();
  optimize_system_on_pool(
      state, true, [&answered](JsonResult r) { answered.set_value(std::move(r)); }, power);
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(shown(answer.get()), "error: Chưa có cấu hình nguồn để khôi phục.");
}

}  // namespace
}  // namespace ov
