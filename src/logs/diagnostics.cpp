#include "logs/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/os_error.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "logs/log.h"

namespace ov {
namespace {

// The log as UTF-8 text; empty when it is missing, unreadable or not UTF-8.
std::string read_log_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(bytes)) return {};
  return bytes;
}

Status write_plain(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) {
      ::close(fd);
      return fail("failed to write whole buffer");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace

std::string diagnostics_text(std::string_view os_name, std::string_view log) {
  std::string text = "Ombrevale Launcher 1.0.0\nLocal diagnostic log (no tokens/passwords)\nOS: ";
  text += os_name;
  text += "\n\n";
  text += log;
  return text;
}

JsonResult cmd_export_logs(AppState& state, const Json&) {
  // Logged before the dialog, so the line is part of the export and stays even on cancel.
  append_log_line(state, "log.exported");
  auto target = state.dialogs().save_file("Ombrevale-diagnostics.txt");
  if (!target) return Json(nullptr);
  const std::string os_name =
      state.services.os_product_name ? state.services.os_product_name() : "";
  const std::string log = read_log_text(state.dataRoot / "launcher.log");
  if (Status written = write_plain(*target, diagnostics_text(os_name, log)); !written.ok()) {
    return fail(written.error());
  }
  return Json(path_text_lossy(*target));
}

}  // namespace ov
