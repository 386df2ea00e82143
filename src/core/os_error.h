// Operating-system failures as the player sees them: "<system text> (os error N)", never a path.
#pragma once

#include <string>
#include <system_error>

#include "core/result.h"

namespace ov {

// The system's message for errnum followed by " (os error N)".
std::string os_error_text(int errnum);

// The same text for the current errno.
std::string last_os_error_text();

// A failure of the system's: its text, and its number for callers that tell failures apart.
Error os_failure(int errnum);
Error last_os_failure();

// For std::error_code values from <filesystem>; the category's value is the errno on Linux.
std::string os_error_text(const std::error_code& ec);

}  // namespace ov
