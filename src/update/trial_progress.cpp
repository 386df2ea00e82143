#include "update/trial_progress.h"

#include <string>

#include "core/durable_write.h"
#include "core/file_io.h"

namespace ov {

Status report_trial_progress(const std::filesystem::path& file, pid_t pid, std::string_view stage,
                             std::uint64_t n) {
  const std::string line =
      std::to_string(pid) + " " + std::string(stage) + " " + std::to_string(n) + "\n";
  // A word lost to a failed write is said again at the next beat; no flush is waited for.
  return put_file_in_place(pending_file_path(file), file, line, 0600);
}

}  // namespace ov
