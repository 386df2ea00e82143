// Reading a command's one page argument out of the call's payload.
#pragma once

#include "main/command_table.h"

namespace ov {

// Gives the args object the body receives, or the "invalid args ..." text. bytes_payload marks
// a call whose payload came as raw bytes rather than JSON.
JsonResult read_command_args(const CommandSpec& spec, const Json& payload, bool bytes_payload);

}  // namespace ov
