#include "app/engine_process.h"

#include <unistd.h>

#include "core/file_io.h"

namespace ov {

void request_engine_stop(const std::filesystem::path& bridge_dir) {
  // Created afresh: a link planted at the name is replaced, never written through.
  auto fd = create_file_replacing(bridge_dir / "stop", 0644);
  if (fd.ok()) ::close(fd.value());
}

}  // namespace ov
