#include "core/os_error.h"

#include <cerrno>
#include <cstring>

namespace ov {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

Error os_failure(int errnum) {
  return Error{os_error_text(errnum), errnum};
}

Error last_os_failure() {
  return os_failure(errno);
}

std::string os_error_text(const std::error_code& ec) {
  return os_error_text(ec.value());
}

}  // namespace ov
