#include "app/engine_process.h"

#include <unistd.h>

#include "core/file_io.h"
#include "core/paths.h"

namespace ov {

void request_engine_stop(const std::filesystem::path& bridge_dir) {
  // Only into the bridge folder itself: a bridge path that has become a link leads to a folder
  // the launcher does not own, and the stop file would replace a file there.
  const int dir = open_real_folder(bridge_dir);
  if (dir < 0) return;
  // Created afresh: a link planted at the name is replaced, never written through.
  auto fd = create_file_replacing(dir, "stop", 0600);
  if (fd.ok()) ::close(fd.value());
  ::close(dir);
}

}  // namespace ov
