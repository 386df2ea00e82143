// A session bus and a real Secret Service (GNOME Keyring's daemon) of a test's own, in a
// temporary folder with its own home, so the machine's bus and keyring are never touched.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/waits.h"

namespace ov::testing {

// Starts `argv` (an absolute program) with exactly `env`, `input` on its standard input and its
// output appended to `log`. The child dies with the thread that started it, so a test that
// crashes or is killed leaves nothing running. -1 when it could not be started.
inline pid_t start_owned_child(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const std::string& input,
                               const std::filesystem::path& log) {
  // Everything the child needs is made before the fork: after it only system calls are safe.
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int in[2];
  if (out < 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    if (out >= 0) ::close(out);
    return -1;
  }
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0u, 0);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out);
  if (pid > 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  return pid;
}

// Asks a child to end, and kills it when it has not within a few seconds; always reaps it.
inline void end_owned_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A connection of the caller's own to the bus at `address`; nullptr when it does not answer.
inline GDBusConnection* connect_to_bus(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A private bus: dbus-daemon listening on a socket in `dir`, of the `type` its configuration names
// ("session", or "system" for a stand-in of the system bus). Its configuration names no service
// folders, so nothing is ever started on demand (GNOME Keyring would be, from the machine's own
// folders, by the stock session configuration).
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir, const char* type = "session")
      : socket_(dir / "bus") {
    std::filesystem::create_directories(dir);
    const auto config = dir / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>"
        << type
        << "</type>\n"
           "  <listen>unix:path="
        << socket_.string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    pid_ = start_owned_child(
        {"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()},
        {"PATH=/usr/bin:/bin"}, "", dir / "bus.log");
    // Up once it takes a connection.
    up_ = pid_ > 0 && wait_until([this] {
            GDBusConnection* c = connect_to_bus(address());
            if (c == nullptr) return false;
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
            return true;
          });
  }
  ~PrivateBus() { end_owned_child(pid_); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool up() const { return up_; }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  bool up_ = false;
};

// GNOME Keyring's secret service on a private bus, its login keyring made and unlocked with a
// test password, its home and XDG folders under `dir`.
class PrivateKeyring {
 public:
  static constexpr const char* kDaemon = "/usr/bin/gnome-keyring-daemon";
  static constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
  static constexpr const char* kPassword = "test-password";

  explicit PrivateKeyring(const std::filesystem::path& dir) : dir_(dir), bus_(dir) {
    if (::access(kDaemon, X_OK) != 0) {
      failure_ = std::string(kDaemon) + " is not installed (Debian package gnome-keyring)";
      return;
    }
    if (!bus_.up()) {
      failure_ = "dbus-daemon did not start: " + log("bus.log");
      return;
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + address()};
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const auto folder = dir / name;
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      env.push_back(std::string(name) + "=" + folder.string());
    }
    // --unlock reads the login keyring's password from standard input, making the keyring with
    // it the first time; --foreground keeps the daemon our child, so it can be ended.
    pid_ = start_owned_child({kDaemon, "--foreground", "--components=secrets", "--unlock"}, env,
                             kPassword, dir / "keyring.log");
    if (pid_ <= 0) {
      failure_ = "gnome-keyring-daemon could not be started";
      return;
    }
    if (!wait_until_unlocked(kPatience)) {
      failure_ = "gnome-keyring-daemon gave no unlocked login keyring (within " +
                 std::to_string(kPatience.count()) + " s): " + log("keyring.log");
    }
  }
  ~PrivateKeyring() { end_owned_child(pid_); }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Empty when the keyring answers; else why it does not (the reason a test skips for).
  const std::string& failure() const { return failure_; }
  std::string address() const { return bus_.address(); }
  // The folder the daemon keeps its keyring files in.
  std::filesystem::path keyring_files() const { return dir_ / "XDG_DATA_HOME" / "keyrings"; }

  // Locks the login keyring, as the desktop's lock command does; false when refused.
  bool lock() const {
    Conversation c(address());
    const char* login[] = {kLogin, nullptr};
    return c.ask(kService, kServiceInterface, "Lock", g_variant_new("(^ao)", login));
  }
  // Unlocks it again with its password, without the prompt a desktop would show.
  bool unlock() const {
    Conversation c(address());
    if (!c.session()) return false;
    GVariant* password = g_variant_new(
        "(o@ay@ays)", c.session(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
        "text/plain");
    return c.ask(kService, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, password));
  }

  struct Item {
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
  };
  // Every item whose attributes hold `name` = `value`, read straight from the service over a
  // connection of the test's own (not through the library the code under test uses). A locked
  // item shows as the label "(locked)" alone.
  std::vector<Item> items_with(const std::string& name, const std::string& value) const {
    std::vector<Item> items;
    Conversation c(address());
    if (!c.session()) return items;
    GVariantBuilder wanted;
    g_variant_builder_init(&wanted, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&wanted, "{ss}", name.c_str(), value.c_str());
    if (GVariant* found =
            c.call(kService, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &wanted))) {
      GVariantIter *unlocked = nullptr, *locked = nullptr;
      g_variant_get(found, "(aoao)", &unlocked, &locked);
      const gchar* path = nullptr;
      while (g_variant_iter_next(unlocked, "&o", &path)) items.push_back(c.read_item(path));
      while (g_variant_iter_next(locked, "&o", &path)) items.push_back({"(locked)", {}, {}});
      g_variant_iter_free(unlocked);
      g_variant_iter_free(locked);
      g_variant_unref(found);
    }
    return items;
  }

 private:
  static constexpr const char* kService = "/org/freedesktop/secrets";
  static constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

  // A connection to the service with a "plain" session open on it (secrets handed over as they
  // are: enough on a private bus); both end with it.
  class Conversation {
   public:
    explicit Conversation(const std::string& address) : bus_(connect_to_bus(address)) {
      if (bus_ == nullptr) return;
      opened_ = call(kService, kServiceInterface, "OpenSession",
                     g_variant_new("(sv)", "plain", g_variant_new_string("")));
      if (opened_) g_variant_get(opened_, "(v&o)", &output_, &session_);
    }
    ~Conversation() {
      if (opened_) {
        if (GVariant* closed =
                call(session_, "org.freedesktop.Secret.Session", "Close", g_variant_new("()")))
          g_variant_unref(closed);
        g_variant_unref(output_);
        g_variant_unref(opened_);
      }
      if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
      }
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    const char* session() const { return session_; }
    // The answer, or nullptr when the call failed.
    GVariant* call(const char* path, const char* interface, const char* method,
                   GVariant* args) const {
      if (bus_ == nullptr) {
        g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
      }
      return g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method,
                                         args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                         static_cast<int>(kPatience.count() * 1000), nullptr,
                                         nullptr);
    }
    // Whether the call succeeded.
    bool ask(const char* path, const char* interface, const char* method, GVariant* args) const {
      GVariant* answer = call(path, interface, method, args);
      if (answer == nullptr) return false;
      g_variant_unref(answer);
      return true;
    }
    Item read_item(const char* path) const {
      Item item;
      if (GVariant* props = call(path, "org.freedesktop.DBus.Properties", "GetAll",
                                 g_variant_new("(s)", "org.freedesktop.Secret.Item"))) {
        GVariant* all = g_variant_get_child_value(props, 0);
        if (GVariant* label = g_variant_lookup_value(all, "Label", G_VARIANT_TYPE_STRING)) {
          item.label = g_variant_get_string(label, nullptr);
          g_variant_unref(label);
        }
        if (GVariant* attrs = g_variant_lookup_value(all, "Attributes", G_VARIANT_TYPE("a{ss}"))) {
          GVariantIter iter;
          g_variant_iter_init(&iter, attrs);
          const gchar *k = nullptr, *v = nullptr;
          while (g_variant_iter_next(&iter, "{&s&s}", &k, &v)) item.attributes[k] = v;
          g_variant_unref(attrs);
        }
        g_variant_unref(all);
        g_variant_unref(props);
      }
      if (GVariant* got = call(path, "org.freedesktop.Secret.Item", "GetSecret",
                               g_variant_new("(o)", session_))) {
        // (session, parameters, value, content type)
        GVariant* secret = g_variant_get_child_value(got, 0);
        GVariant* bytes = g_variant_get_child_value(secret, 2);
        gsize size = 0;
        const void* data = g_variant_get_fixed_array(bytes, &size, 1);
        item.secret.assign(static_cast<const char*>(data), size);
        g_variant_unref(bytes);
        g_variant_unref(secret);
        g_variant_unref(got);
      }
      return item;
    }

   private:
    GDBusConnection* bus_ = nullptr;
    GVariant* opened_ = nullptr;
    GVariant* output_ = nullptr;
    const gchar* session_ = nullptr;
  };

  std::string log(const char* name) const {
    std::ifstream in(dir_ / name);
    std::string text(std::istreambuf_iterator<char>(in), {});
    return text.empty() ? "(it printed nothing)" : text;
  }

  // The service answers once its name is taken; the default collection is then the login
  // keyring, unlocked with the password it was given. A daemon that ends gives up the wait.
  bool wait_until_unlocked(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (default_collection_unlocked()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool default_collection_unlocked() const {
    Conversation c(address());
    GVariant* alias =
        c.call(kService, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"));
    if (alias == nullptr) return false;
    bool unlocked = false;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    if (std::string(path) != "/") {
      if (GVariant* locked =
              c.call(path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"))) {
        GVariant* value = nullptr;
        g_variant_get(locked, "(v)", &value);
        unlocked = !g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(locked);
      }
    }
    g_variant_unref(alias);
    return unlocked;
  }

  std::filesystem::path dir_;
  PrivateBus bus_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace ov::testing
