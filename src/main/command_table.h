// The table of the page's 30 commands: name, kind, argument and body.
#pragma once

#include <span>
#include <string_view>

#include "app/app_state.h"

namespace ov {

// Synchronous commands run to their end on the calling (main) thread; asynchronous ones run
// their body as one job on the blocking pool and answer later.
enum class CommandKind { Sync, Async };

// The one page argument a command reads, if any.
enum class ArgType {
  None,             // the payload is not looked at
  Text,             // required JSON string
  Boolean,          // required JSON boolean
  OptionalBoolean,  // absent, null or a non-object payload give no value
  OptionalCount,    // a non-negative integer; absent, null or a non-object payload give none
  SettingsRecord,   // required Settings record
};

// A body answers a JSON value or one error text. Its args hold only the command's argument,
// already read and of the right type ({} when it has none or an optional one is absent).
using CommandBody = JsonResult (*)(AppState& state, const Json& args);
// A synchronous body that may answer later, from another thread, through the resolver.
using DeferredBody = void (*)(AppState& state, const Json& args, Resolver resolve);

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::string_view arg_key;  // empty when arg_type is None
  ArgType arg_type;
  CommandBody body;           // null for a deferred body
  DeferredBody deferred;      // null unless the body answers through the resolver
  bool null_when_job_failed;  // a failed job answers null instead of its text
};

// All 30 commands, ordered by name length and then in the order in which names are compared.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

}  // namespace ov
