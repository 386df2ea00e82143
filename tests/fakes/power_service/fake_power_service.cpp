// A stand-in for the system's power-profiles service (power-profiles-daemon, tuned-ppd) on the
// system bus the environment names (DBUS_SYSTEM_BUS_ADDRESS): the ActiveProfile, Profiles and
// related properties under one or both of the service's names.
//
//   fake-power-service [--names both|new|old] [--profiles power-saver,balanced,performance]
//                      [--active balanced] [--refuse-set denied|failed] [--silent-set]
//                      [--set-error NAME] [--read-error NAME] [--error-reason TEXT]
//
// --refuse-set answers every set as polkit's refusal does (denied) or with a reason of the
// service's own (failed); --silent-set never answers one. --set-error and --read-error answer
// every set, or every read of the properties, with the D-Bus error NAME and the reason TEXT
// (empty unless given), as any service may: tuned-ppd refuses what polkit did not allow with
// org.freedesktop.DBus.Python.dbus.exceptions.DBusException and "Unauthorized". --active takes
// any name, tuned-ppd's "unknown" among them. Each set asked for is written to standard output
// as "set <profile>", before it is answered.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string names = "both";
  std::vector<std::string> profiles = {"power-saver", "balanced", "performance"};
  std::string active = "balanced";
  std::string refuse;
  bool silent = false;
  std::string set_error;
  std::string read_error;
  std::string error_reason;
};

Options options;

struct Name {
  const char* name;
  const char* path;
};
constexpr Name kNew = {"org.freedesktop.UPower.PowerProfiles",
                       "/org/freedesktop/UPower/PowerProfiles"};
constexpr Name kOld = {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"};

std::string interface_xml(const char* name) {
  return std::string("<node><interface name='") + name +
         "'>"
         "<property name='ActiveProfile' type='s' access='readwrite'/>"
         "<property name='PerformanceDegraded' type='s' access='read'/>"
         "<property name='PerformanceInhibited' type='s' access='read'/>"
         "<property name='Profiles' type='aa{sv}' access='read'/>"
         "<property name='Actions' type='as' access='read'/>"
         "<property name='Version' type='s' access='read'/>"
         "</interface></node>";
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError** error, gpointer) {
  const std::string p = property;
  if (p == "ActiveProfile") return g_variant_new_string(options.active.c_str());
  if (p == "PerformanceDegraded" || p == "PerformanceInhibited") return g_variant_new_string("");
  if (p == "Version") return g_variant_new_string("0.23");
  if (p == "Actions") return g_variant_new_strv(nullptr, 0);
  if (p == "Profiles") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
    for (const auto& profile : options.profiles) {
      GVariantBuilder entry;
      g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&entry, "{sv}", "Profile", g_variant_new_string(profile.c_str()));
      g_variant_builder_add(&entry, "{sv}", "Driver", g_variant_new_string("multiple"));
      g_variant_builder_add(&entry, "{sv}", "PlatformDriver",
                            g_variant_new_string("platform_profile"));
      g_variant_builder_add(&list, "a{sv}", &entry);
    }
    return g_variant_builder_end(&list);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property %s", property);
  return nullptr;
}

gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar* property, GVariant* value, GError** error, gpointer) {
  const std::string wanted = g_variant_get_string(value, nullptr);
  std::printf("set %s\n", wanted.c_str());
  std::fflush(stdout);
  if (options.silent) {
    for (;;) g_usleep(G_USEC_PER_SEC);
  }
  if (options.refuse == "denied") {
    // power-profiles-daemon's words when polkit says no.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                "Not Authorized: %s.switch-profile", interface);
    return FALSE;
  }
  if (options.refuse == "failed") {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                        "Profile switching is held by another application");
    return FALSE;
  }
  if (std::string(property) != "ActiveProfile") {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", property);
    return FALSE;
  }
  for (const auto& profile : options.profiles) {
    if (profile == wanted) {
      options.active = wanted;
      return TRUE;
    }
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Invalid profile name '%s'",
              wanted.c_str());
  return FALSE;
}

const GDBusInterfaceVTable kVtable = {nullptr, get_property, set_property, {nullptr}};

bool is_service_path(const char* path) {
  return path != nullptr &&
         (std::strcmp(path, kNew.path) == 0 || std::strcmp(path, kOld.path) == 0);
}

// Answers the property calls that --set-error and --read-error refuse before GDBus dispatches
// them: the object's own handlers can only answer errors GDBus knows a name for.
GDBusMessage* refuse_by_name(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                             gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      !is_service_path(g_dbus_message_get_path(message)) ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") != 0)
    return message;
  const char* raw_member = g_dbus_message_get_member(message);
  const std::string member = raw_member != nullptr ? raw_member : "";
  std::string error_name;
  if (member == "Set" && !options.set_error.empty()) {
    GVariant* body = g_dbus_message_get_body(message);
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(ssv)"))) {
      GVariant* value = nullptr;
      g_variant_get(body, "(&s&sv)", nullptr, nullptr, &value);
      std::printf("set %s\n", g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                                  ? g_variant_get_string(value, nullptr)
                                  : "?");
      std::fflush(stdout);
      g_variant_unref(value);
    }
    error_name = options.set_error;
  } else if ((member == "Get" || member == "GetAll") && !options.read_error.empty()) {
    error_name = options.read_error;
  } else {
    return message;
  }
  GDBusMessage* reply = g_dbus_message_new_method_error_literal(message, error_name.c_str(),
                                                                options.error_reason.c_str());
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fake-power-service: %s needs a value\n", option.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (option == "--names") {
      options.names = value();
    } else if (option == "--profiles") {
      options.profiles = split(value());
    } else if (option == "--active") {
      options.active = value();
    } else if (option == "--refuse-set") {
      options.refuse = value();
    } else if (option == "--silent-set") {
      options.silent = true;
    } else if (option == "--set-error") {
      options.set_error = value();
    } else if (option == "--read-error") {
      options.read_error = value();
    } else if (option == "--error-reason") {
      options.error_reason = value();
    } else {
      std::fprintf(stderr, "fake-power-service: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake-power-service: no system bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, refuse_by_name, nullptr, nullptr);
  std::vector<Name> names;
  if (options.names != "old") names.push_back(kNew);
  if (options.names != "new") names.push_back(kOld);
  for (const Name& n : names) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml(n.name).c_str(), &error);
    if (node == nullptr ||
        g_dbus_connection_register_object(bus, n.path, node->interfaces[0], &kVtable, nullptr,
                                          nullptr, &error) == 0) {
      std::fprintf(stderr, "fake-power-service: %s\n", error->message);
      return 1;
    }
    g_dbus_node_info_unref(node);
    // Taken once the object is there, so a client that sees the name finds the service whole.
    g_bus_own_name_on_connection(
        bus, n.name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
        [](GDBusConnection*, const gchar* name, gpointer) {
          std::fprintf(stderr, "fake-power-service: lost %s\n", name);
          std::exit(1);
        },
        nullptr, nullptr);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
