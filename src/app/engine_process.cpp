#include "app/engine_process.h"

#include <fcntl.h>
#include <unistd.h>

namespace ov {

void request_engine_stop(const std::filesystem::path& bridge_dir) {
  int fd = ::open((bridge_dir / "stop").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace ov
