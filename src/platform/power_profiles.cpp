#include "platform/power_profiles.h"

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/ascii.h"
#include "core/fill_text.h"
#include "core/player_texts.h"
#include "core/utf8.h"

namespace ov {
namespace {

// The service's two names; the newer one first, as power-profiles-daemon 0.20 and later and
// tuned-ppd serve both while older daemons know only the second.
struct ServiceName {
  const char* name;
  const char* path;
  const char* interface;
};
constexpr ServiceName kServiceNames[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Cancels `cancellable` once `limit` has passed, unless it ends first. Connecting and
// authenticating take no time limit of their own; this bounds them, and the calls with them.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([cancellable, limit](std::stop_token ended) {
          std::mutex m;
          std::condition_variable_any wake;
          std::unique_lock lock(m);
          if (!wake.wait_for(lock, ended, limit, [] { return false; }))
            if (!ended.stop_requested()) g_cancellable_cancel(cancellable);
        }) {}

 private:
  std::jthread thread_;
};

// Nobody holds the name, or what holds it offers no such object: try the other name.
bool service_missing(const GError* e) {
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
      return true;
    // The bus could not start it on demand (a unit masked for the other daemon, a crash).
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      return true;
    default:
      return false;
  }
}

bool out_of_time(const GError* e) {
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// D-Bus error names are dot-separated elements of these.
bool in_error_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The service's reason with no D-Bus error name in it. GIO puts the remote error's name before
// the reason ("GDBus.Error:<name>: <reason>"), and a service that passes on an error it had from
// the bus carries that one's name inside its reason.
std::string reason_of(GError* e) {
  g_dbus_error_strip_remote_error(e);
  std::string text = utf8_lossy(e->message ? e->message : "");
  constexpr std::string_view kMark = "GDBus.Error:";
  for (std::size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
    std::size_t end = at + kMark.size();
    while (end < text.size() && in_error_name(text[end])) ++end;
    if (end < text.size() && text[end] == ':') ++end;
    if (end < text.size() && text[end] == ' ') ++end;
    text.erase(at, end - at);
  }
  std::string reason = trim_unicode(text);
  return reason.empty() ? std::string(texts::kNoReasonGiven) : reason;
}

// "Unauthorized" (tuned-ppd), "Not Authorized: <action>" (power-profiles-daemon), in any case.
bool says_not_authorized(std::string_view reason) {
  const std::string lower = ascii_lower(reason);
  for (std::string_view word : {"unauthorized", "not authorized"}) {
    if (!std::string_view(lower).starts_with(word)) continue;
    const char next = lower.size() > word.size() ? lower[word.size()] : ' ';
    if (next < 'a' || next > 'z') return true;
  }
  return false;
}

// A failed call as the player reads it. polkit's refusal names the action, which tells a player
// nothing, so it reads as one line of its own: by the error's name where it is one of D-Bus' own
// or the interactive one, else by the reason (tuned-ppd refuses with a Python exception's name).
std::string failure_of(GError* e, bool switching) {
  if (out_of_time(e)) return std::string(texts::kPowerServiceSilent);
  gchar* name = g_dbus_error_get_remote_error(e);
  const bool interactive =
      name != nullptr &&
      std::string_view(name) == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
  g_free(name);
  const bool denied = g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
                      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) || interactive;
  const bool known = e->domain == G_DBUS_ERROR;
  const std::string reason = reason_of(e);
  if (!switching) return fill_text(texts::kPowerServiceUnreadable, {{"reason", reason}});
  if (denied || (!known && says_not_authorized(reason)))
    return std::string(texts::kPowerSwitchNotAllowed);
  return fill_text(texts::kPowerSwitchRefused, {{"reason", reason}});
}

// One connection to the system bus and the calls made over it, all within one time limit.
class Conversation {
 public:
  explicit Conversation(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()),
        timeout_ms_(static_cast<int>(limit.count())),
        deadline_(cancellable_.get(), limit) {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable_.get(), &raw);
    if (address != nullptr) {
      // A connection of our own: the shared one would end the process when the bus goes away,
      // and would keep the address it first read.
      bus_.reset(g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancellable_.get(), &raw));
      g_free(address);
    }
    ErrorPtr error(raw);
    // No bus at all leaves the player the same step: a service to install, which brings it.
    if (!bus_)
      failure_ =
          error && out_of_time(error.get()) ? texts::kPowerServiceSilent : texts::kNoPowerService;
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Calls org.freedesktop.DBus.Properties.<method> on the first of the service's names that is
  // there; `args` builds the call's arguments for a name's interface. `switching` tells a set,
  // whose refusal the player reads as such, from a read.
  Result<VariantPtr> properties(const char* method,
                                const std::function<GVariant*(const char* interface)>& args,
                                const GVariantType* reply, bool switching) {
    if (!bus_) return fail(failure_);
    for (const auto& service : kServiceNames) {
      GError* raw = nullptr;
      GVariant* answer = g_dbus_connection_call_sync(
          bus_.get(), service.name, service.path, "org.freedesktop.DBus.Properties", method,
          args(service.interface), reply, G_DBUS_CALL_FLAGS_NONE, timeout_ms_, cancellable_.get(),
          &raw);
      if (answer != nullptr) return VariantPtr(answer);
      ErrorPtr error(raw);
      if (service_missing(error.get())) continue;
      return fail(failure_of(error.get(), switching));
    }
    return fail(texts::kNoPowerService);
  }

 private:
  ObjectPtr<GCancellable> cancellable_;
  int timeout_ms_;
  ObjectPtr<GDBusConnection> bus_;
  std::string failure_;
  // Last, so it is disarmed before the connection goes.
  CancelAfter deadline_;
};

Result<PowerProfileState> read_state(std::chrono::milliseconds limit) {
  Conversation bus(limit);
  auto all = bus.properties(
      "GetAll", [](const char* interface) { return g_variant_new("(s)", interface); },
      G_VARIANT_TYPE("(a{sv})"), false);
  if (!all.ok()) return fail(all.error());
  VariantPtr props(g_variant_get_child_value(all.value().get(), 0));
  PowerProfileState state;
  if (VariantPtr active{
          g_variant_lookup_value(props.get(), "ActiveProfile", G_VARIANT_TYPE_STRING)})
    state.active = g_variant_get_string(active.get(), nullptr);
  if (VariantPtr profiles{
          g_variant_lookup_value(props.get(), "Profiles", G_VARIANT_TYPE("aa{sv}"))}) {
    GVariantIter iter;
    g_variant_iter_init(&iter, profiles.get());
    while (GVariant* entry = g_variant_iter_next_value(&iter)) {
      VariantPtr owned(entry);
      const gchar* name = nullptr;
      if (g_variant_lookup(entry, "Profile", "&s", &name)) state.offered.emplace_back(name);
    }
  }
  return state;
}

class PowerProfilesService final : public PowerProfiles {
 public:
  explicit PowerProfilesService(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<PowerProfileState> read() override { return read_state(limit_); }

  Status switch_to(const std::string& profile) override {
    Conversation bus(limit_);
    auto set = bus.properties(
        "Set",
        [&](const char* interface) {
          return g_variant_new("(ssv)", interface, "ActiveProfile",
                               g_variant_new_string(profile.c_str()));
        },
        nullptr, true);
    if (!set.ok()) return fail(set.error());
    return {};
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<PowerProfiles> make_power_profiles_service(std::chrono::milliseconds limit) {
  return std::make_shared<PowerProfilesService>(limit);
}

}  // namespace ov
