// The desktop's secret store against a real Secret Service: GNOME Keyring's daemon on a session
// bus of the test's own. A process keeps its first connection to its session bus for good, so
// every test of this program shares one keyring, and the process's session bus is its bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "fakes/platform/private_keyring.h"
#include "fakes/platform/temp_files.h"
#include "fakes/waits.h"
#include "platform/secret_store.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::PrivateKeyring;
using testing_files::TempDir;

// The one keyring of the run, made on first use and ended with the process; the process's
// session bus is its bus from then on.
PrivateKeyring& keyring() {
  static TempDir dir;
  static PrivateKeyring keyring(dir.path());
  static const bool on_its_bus = [] {
    if (!keyring.failure().empty()) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
    return true;
  }();
  (void)on_its_bus;
  return keyring;
}

class DesktopKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_.failure().empty()) GTEST_SKIP() << keyring_.failure();
  }

  // Found the way the engine finds it, but with limits far above what an answer needs however
  // busy the machine: a call that comes back is one that was answered.
  static constexpr SecretStoreLimits kAnswerLimits{testing::kPatience, testing::kPatience};
  static std::shared_ptr<SecretStore> find(std::chrono::nanoseconds* took = nullptr) {
    auto started = std::chrono::steady_clock::now();
    auto store = find_desktop_secret_store(process_env, kAnswerLimits);
    if (took) *took = std::chrono::steady_clock::now() - started;
    return store;
  }
  // The least any probe does, done by the test itself on this machine now: a connection to the
  // bus and one question to it.
  std::chrono::nanoseconds connect_and_ask() const {
    auto started = std::chrono::steady_clock::now();
    GDBusConnection* bus = testing::connect_to_bus(keyring_.address());
    EXPECT_NE(bus, nullptr);
    if (bus == nullptr) return {};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
    EXPECT_NE(reply, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return std::chrono::steady_clock::now() - started;
  }

  PrivateKeyring& keyring_ = keyring();
};

TEST_F(DesktopKeyringTest, SecretsAreKeptReplacedAndRemovedPromptly) {
  // The probe costs what connecting to the bus and asking it costs anyway (the medians of a
  // few, taken in turn): it waits for nothing else.
  std::vector<std::chrono::nanoseconds> probes, baselines;
  std::shared_ptr<SecretStore> found;
  for (int round = 0; round < 5; ++round) {
    std::chrono::nanoseconds took{};
    found = find(&took);
    ASSERT_NE(found, nullptr);
    probes.push_back(took);
    baselines.push_back(connect_and_ask());
  }
  std::sort(probes.begin(), probes.end());
  std::sort(baselines.begin(), baselines.end());
  const double ratio = static_cast<double>(probes[2].count()) / baselines[2].count();
  RecordProperty("probe_ratio_to_connect_and_ask", std::to_string(ratio));
  EXPECT_LT(ratio, 3.0) << "probe " << probes[2].count() << " ns, connecting and asking "
                        << baselines[2].count() << " ns";
  SecretStore& store = *found;

  // The first call opens the library's session with the service, and is answered.
  auto none = store.lookup("/data/a");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  const std::string other = "Mật khẩu ✓ {\"token\": \"x\"}\nsecond line";
  ASSERT_TRUE(store.store("/data/a", "label one", "first").ok());
  ASSERT_TRUE(store.store("/data/a", "label two", "second").ok());
  ASSERT_TRUE(store.store("/data/b", "label b", other).ok());
  EXPECT_EQ(store.lookup("/data/a").value(), "second");
  EXPECT_EQ(store.lookup("/data/b").value(), other);

  // What the keyring itself holds: one item per key, under the program's schema and label.
  auto items = keyring_.items_with("key", "/data/a");
  ASSERT_EQ(items.size(), 1u) << "a second store replaces the first";
  EXPECT_EQ(items[0].secret, "second");
  EXPECT_EQ(items[0].label, "label two");
  EXPECT_EQ(items[0].attributes["xdg:schema"], "com.ombrevale.Launcher");

  ASSERT_TRUE(store.remove("/data/a").ok());
  EXPECT_TRUE(keyring_.items_with("key", "/data/a").empty());
  EXPECT_FALSE(store.lookup("/data/a").value().has_value());
  EXPECT_TRUE(store.remove("/data/a").ok()) << "removing what is not there succeeds";
  EXPECT_EQ(store.lookup("/data/b").value(), other) << "another key is left alone";
  ASSERT_TRUE(store.remove("/data/b").ok());
}

// A locked keyring answers at once, asking nobody to unlock it: it hides what it holds from
// lookups and removals alike and refuses new secrets, until it is unlocked.
TEST_F(DesktopKeyringTest, ALockedKeyringAnswersAtOnceAndHidesWhatItHolds) {
  auto store = find();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->store("/data/locked", "label", "kept").ok());
  ASSERT_TRUE(keyring_.lock());

  auto started = std::chrono::steady_clock::now();
  auto hidden = store->lookup("/data/locked");
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  EXPECT_FALSE(hidden->has_value());
  auto refused = store->store("/data/locked", "label", "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error(), "The desktop's secret store did not answer in time");
  EXPECT_TRUE(store->remove("/data/locked").ok());
  // A call that waited for a prompt would have run into its limit and said so.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAnswerLimits.call)
      << "a call waited for a prompt";
  EXPECT_EQ(keyring_.items_with("key", "/data/locked").size(), 1u) << "the removal left it";

  ASSERT_TRUE(keyring_.unlock());
  EXPECT_EQ(store->lookup("/data/locked").value(), "kept");
  ASSERT_TRUE(store->remove("/data/locked").ok());
  EXPECT_TRUE(keyring_.items_with("key", "/data/locked").empty());
}

}  // namespace
}  // namespace ov
