// Finding the desktop's secret store: only a running service counts, and an absent or silent
// one costs no more than the probe's limit.
#include "platform/secret_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/spawn.h"
#include "fakes/platform/private_keyring.h"
#include "fakes/platform/temp_files.h"
#include "fakes/waits.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing_files::TempDir;

EnvLookup bus_at(std::optional<std::string> address) {
  return [address](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "DBUS_SESSION_BUS_ADDRESS") return address;
    return std::nullopt;
  };
}

struct Found {
  std::shared_ptr<SecretStore> store;
  std::chrono::milliseconds took;
};

// A limit far above what an answering bus needs however busy the machine, so that coming in
// under it means an answer.
constexpr SecretStoreLimits kAnswerLimits{testing::kPatience, testing::kPatience};
// Longer than a limit of a few hundred milliseconds and the wind-down of a cancelled
// connection take on a busy machine; far shorter than GDBus's own 25 s.
constexpr auto kAtTheLimit = 10s;

Found probe(std::optional<std::string> address, SecretStoreLimits limits = kAnswerLimits) {
  auto started = std::chrono::steady_clock::now();
  auto store = find_desktop_secret_store(bus_at(std::move(address)), limits);
  return {store, std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)};
}

TEST(SecretStore, NoSessionBusMeansNoStoreAtOnce) {
  TempDir dir;
  const std::vector<std::optional<std::string>> addresses = {
      std::nullopt,
      "",
      "autolaunch:",  // would start a bus of its own
      "unix:path=" + (dir.path() / "no-such-bus").string(),
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address.value_or("(unset)"));
    Found found = probe(address);
    EXPECT_EQ(found.store, nullptr);
    EXPECT_LT(found.took, kAtTheLimit) << "it waited for a bus";
  }
}

TEST(SecretStore, ASilentBusCostsNoMoreThanTheProbeLimit) {
  TempDir dir;
  // A socket that takes connections and never says a word.
  const std::string path = (dir.path() / "silent").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  Found found = probe("unix:path=" + path, {200ms, 500ms});
  ::close(listener);
  EXPECT_EQ(found.store, nullptr);
  EXPECT_GE(found.took, 150ms);
  EXPECT_LT(found.took, kAtTheLimit);  // the limit, and the wind-down of the cancelled connection
}

// Points the process's own session bus (which the store's calls use) somewhere for a while.
class SessionBusOfProcess {
 public:
  explicit SessionBusOfProcess(const std::string& address) {
    if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) was_ = was;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusOfProcess() {
    if (was_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", was_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> was_;
};

TEST(SecretStore, OnlyARunningServiceGivesAStoreAndItsCallsNeverHang) {
  TempDir dir;
  PrivateBus bus(dir.path());
  ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";

  Found none = probe(bus.address());
  EXPECT_EQ(none.store, nullptr) << "no program owns the service's name";
  EXPECT_LT(none.took, kAnswerLimits.probe) << "the bus answered";

  // A program takes the service's name (it answers no secret calls).
  GError* error = nullptr;
  GDBusConnection* owner = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(owner, nullptr) << (error ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(
      owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);

  Found found = probe(bus.address());
  ASSERT_NE(found.store, nullptr);

  // The owner is no secret service: each call fails, soon and with a text.
  SessionBusOfProcess session(bus.address());
  auto started = std::chrono::steady_clock::now();
  auto looked_up = found.store->lookup("key");
  EXPECT_FALSE(looked_up.ok());
  EXPECT_FALSE(found.store->store("key", "label", "secret").ok());
  EXPECT_FALSE(found.store->remove("key").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kAtTheLimit) << "a call ran to its limit";

  // Now the owner swallows every call without a word: each call gives up at its limit.
  g_dbus_connection_add_filter(
      owner,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  Found quick = probe(bus.address(), {kAnswerLimits.probe, 300ms});
  ASSERT_NE(quick.store, nullptr);
  started = std::chrono::steady_clock::now();
  auto silent = quick.store->lookup("key");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "The desktop's secret store did not answer in time");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, kAtTheLimit);
  g_dbus_connection_close_sync(owner, nullptr, nullptr);
  g_object_unref(owner);
}

}  // namespace
}  // namespace ov
