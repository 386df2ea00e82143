#include "platform/secret_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/player_texts.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServiceName = "org.freedesktop.secrets";
// How long a cancelled call may take to wind down before it is given up for good.
constexpr std::chrono::milliseconds kWindDown = 500ms;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.ombrevale.Launcher";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// One asynchronous GLib call run on a main context of its own, so it neither needs nor disturbs
// another loop. At the limit the call is cancelled; a call that does not wind down soon after
// is abandoned, and its late completion then goes to a context nobody runs.
class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), state_(new State), limit_(limit) {
    state_->cancel = g_cancellable_new();
    g_main_context_push_thread_default(context_);
  }
  ~BoundedCall() {
    g_main_context_pop_thread_default(context_);
    if (state_->result != nullptr) {
      g_object_unref(state_->result);
      g_object_unref(state_->cancel);
      delete state_;
    }
    g_main_context_unref(context_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() { return state_->cancel; }
  static GAsyncReadyCallback callback() { return &BoundedCall::done; }
  gpointer data() { return state_; }

  // The finished call's result for its finish function; nullptr when it was abandoned.
  GAsyncResult* wait() {
    GSource* cancel_at = timer(limit_, &BoundedCall::cancel);
    GSource* give_up_at = timer(limit_ + kWindDown, &BoundedCall::give_up);
    while (state_->result == nullptr && !state_->abandoned)
      g_main_context_iteration(context_, TRUE);
    for (GSource* s : {cancel_at, give_up_at}) {
      g_source_destroy(s);
      g_source_unref(s);
    }
    return state_->result;
  }
  bool cancelled() const { return g_cancellable_is_cancelled(state_->cancel); }

 private:
  // Lives on the heap so that an abandoned call's completion never touches freed memory.
  struct State {
    GCancellable* cancel = nullptr;
    GAsyncResult* result = nullptr;
    bool abandoned = false;
  };

  GSource* timer(std::chrono::milliseconds after, GSourceFunc fire) {
    GSource* s = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(s, fire, state_, nullptr);
    g_source_attach(s, context_);
    return s;
  }
  static void done(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<State*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean cancel(gpointer data) {
    g_cancellable_cancel(static_cast<State*>(data)->cancel);
    return G_SOURCE_REMOVE;
  }
  static gboolean give_up(gpointer data) {
    static_cast<State*>(data)->abandoned = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  State* state_;
  std::chrono::milliseconds limit_;
};

// The failure text of a finished call: the store's own message, or the time-out text.
Error call_error(const BoundedCall& call, GError* error) {
  std::string text = call.cancelled() || error == nullptr ? std::string(texts::kSecretStoreSilent)
                                                          : error->message;
  if (error != nullptr) g_error_free(error);
  return fail(text);
}

class LibsecretStore : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<std::optional<std::string>> lookup(const std::string& key) override {
    BoundedCall call(limit_);
    secret_password_lookup(schema(), call.cancellable(), BoundedCall::callback(), call.data(),
                           "key", key.c_str(), nullptr);
    GAsyncResult* done = call.wait();
    if (done == nullptr) return fail(texts::kSecretStoreSilent);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(done, &error);
    if (error != nullptr) return call_error(call, error);
    if (secret == nullptr) return std::optional<std::string>();
    std::string text(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  Status store(const std::string& key, const std::string& label,
               const std::string& secret) override {
    BoundedCall call(limit_);
    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                          call.cancellable(), BoundedCall::callback(), call.data(), "key",
                          key.c_str(), nullptr);
    GAsyncResult* done = call.wait();
    if (done == nullptr) return fail(texts::kSecretStoreSilent);
    GError* error = nullptr;
    if (!secret_password_store_finish(done, &error)) return call_error(call, error);
    return {};
  }

  Status remove(const std::string& key) override {
    BoundedCall call(limit_);
    secret_password_clear(schema(), call.cancellable(), BoundedCall::callback(), call.data(), "key",
                          key.c_str(), nullptr);
    GAsyncResult* done = call.wait();
    if (done == nullptr) return fail(texts::kSecretStoreSilent);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_finish(done, &error);
    if (error != nullptr) return call_error(call, error);
    return {};
  }

 private:
  std::chrono::milliseconds limit_;
};

// Whether a program owns the secret service's name on the bus at `address`, asked on a
// connection of our own (never the shared one, so a silent bus leaves nothing half-made behind)
// and within `limit` all told.
bool secret_service_runs(const std::string& address, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  GDBusConnection* bus = nullptr;
  {
    BoundedCall call(limit);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, call.cancellable(), BoundedCall::callback(), call.data());
    if (GAsyncResult* done = call.wait())
      bus = g_dbus_connection_new_for_address_finish(done, nullptr);
  }
  if (bus == nullptr) return false;
  bool owned = false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left > 0ms) {
    BoundedCall call(left);
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left.count()),
                           call.cancellable(), BoundedCall::callback(), call.data());
    if (GAsyncResult* done = call.wait()) {
      if (GVariant* answer = g_dbus_connection_call_finish(bus, done, nullptr)) {
        gboolean has_owner = FALSE;
        g_variant_get(answer, "(b)", &has_owner);
        owned = has_owner != FALSE;
        g_variant_unref(answer);
      }
    }
  }
  // Closing asks nothing of the peer; the last reference then lets the connection go.
  g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

}  // namespace

std::shared_ptr<SecretStore> find_desktop_secret_store(const EnvLookup& env,
                                                       SecretStoreLimits limits) {
  auto address = env("DBUS_SESSION_BUS_ADDRESS");
  // "autolaunch:" would start a bus of its own; without an address there is no session bus.
  if (!address || address->empty() || address->find("autolaunch:") != std::string::npos)
    return nullptr;
  if (!secret_service_runs(*address, limits.probe)) return nullptr;
  return std::make_shared<LibsecretStore>(limits.call);
}

}  // namespace ov
