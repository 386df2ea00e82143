#include "main/command_args.h"

#include <string>

#include "core/json/args.h"
#include "core/settings_record.h"

namespace ov {
namespace {

Error invalid_args(const CommandSpec& spec, const std::string& cause) {
  return fail("invalid args `" + std::string(spec.arg_key) + "` for command `" +
              std::string(spec.name) + "`: " + cause);
}

Error missing_key(const CommandSpec& spec) {
  return invalid_args(spec, "command " + std::string(spec.name) + " missing required key " +
                                std::string(spec.arg_key));
}

}  // namespace

JsonResult read_command_args(const CommandSpec& spec, const Json& payload, bool bytes_payload) {
  if (spec.arg_type == ArgType::None) return Json::object();

  const std::string key(spec.arg_key);
  if (bytes_payload) {
    return invalid_args(spec, "command " + std::string(spec.name) + " expected a value for key " +
                                  key + " but the IPC call used a bytes payload");
  }

  const Json* value = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end()) value = &*it;
  }

  switch (spec.arg_type) {
    case ArgType::None:
      break;
    case ArgType::OptionalBoolean: {
      if (value == nullptr || value->is_null()) return Json::object();
      auto flag = json::read_bool_arg(*value);
      if (!flag.ok()) return invalid_args(spec, flag.error());
      return Json{{key, flag.value()}};
    }
    case ArgType::OptionalCount: {
      if (value == nullptr || value->is_null()) return Json::object();
      auto count = json::read_count_arg(*value);
      if (!count.ok()) return invalid_args(spec, count.error());
      return Json{{key, count.value()}};
    }
    case ArgType::Boolean: {
      if (value == nullptr) return missing_key(spec);
      auto flag = json::read_bool_arg(*value);
      if (!flag.ok()) return invalid_args(spec, flag.error());
      return Json{{key, flag.value()}};
    }
    case ArgType::Text: {
      if (value == nullptr) return missing_key(spec);
      auto text = json::read_string_arg(*value);
      if (!text.ok()) return invalid_args(spec, text.error());
      return Json{{key, text.value()}};
    }
    case ArgType::SettingsRecord: {
      if (value == nullptr) return missing_key(spec);
      auto record = read_settings_value(*value);
      if (!record.ok()) return invalid_args(spec, record.error());
      // The body reads the record again from the same value, which cannot fail now.
      return Json{{key, *value}};
    }
  }
  return Json::object();
}

}  // namespace ov
