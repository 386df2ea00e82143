#include "shell/drawing_policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ov::shell {
namespace {

namespace fs = std::filesystem;

// A machine's /proc, /sys and /dev as the kernel shows them, laid out under a folder of its own.
class Machine {
 public:
  Machine() {
    std::string made = (fs::temp_directory_path() / "ov-graphics-XXXXXX").string();
    root_ = ::mkdtemp(made.data());
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Machine& folder(const std::string& path) {
    fs::create_directories(root_ / path);
    return *this;
  }
  Machine& file(const std::string& path) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << "";
    return *this;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// What the kernel's files show: NVIDIA's own driver by /proc/driver/nvidia or the module nvidia
// (never nouveau), a GPU by a render node or NVIDIA's driver.
TEST(DrawingPolicy, ReadsTheDriverAndTheGpuFromTheKernelsFiles) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> lay_out;
    bool nvidia;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Machine&) {}, false, false},
      {"NVIDIA's /proc/driver/nvidia", [](Machine& m) { m.folder("proc/driver/nvidia/gpus"); },
       true, true},
      {"the module nvidia", [](Machine& m) { m.folder("sys/module/nvidia/parameters"); }, true,
       true},
      {"nouveau",
       [](Machine& m) {
         m.folder("sys/module/nouveau").folder("dev/dri").file("dev/dri/renderD128");
       },
       false, true},
      {"a render node", [](Machine& m) { m.file("dev/dri/card0").file("dev/dri/renderD128"); },
       false, true},
      {"a display card without a render node", [](Machine& m) { m.file("dev/dri/card0"); }, false,
       false},
      {"NVIDIA's device without /proc or /sys showing it",
       [](Machine& m) { m.file("dev/nvidiactl"); }, false, true},
      {"another driver in /proc/driver", [](Machine& m) { m.folder("proc/driver/rtc"); }, false,
       false},
  };
  for (const Case& c : cases) {
    Machine m;
    c.lay_out(m);
    const GraphicsSeen seen = read_graphics(m.root());
    EXPECT_EQ(seen.nvidia_driver, c.nvidia) << c.name;
    EXPECT_EQ(seen.gpu, c.gpu) << c.name;
  }
}

// With NVIDIA's driver the DMA-BUF renderer goes off, unless the player set the variable (their
// value stays, "0" included); elsewhere WebKit's default stays. No GPU: no compositing.
TEST(DrawingPolicy, TurnsTheRendererOffForNvidiaAndKeepsThePlayersOwnValue) {
  struct Case {
    std::string name;
    GraphicsSeen seen;
    bool software;
    const char* players;
    bool turned_off;
    bool without_gpu;
    std::string log;
  };
  const GraphicsSeen nvidia{true, true}, other_gpu{false, true}, none{false, false};
  const std::vector<Case> cases = {
      {"NVIDIA", nvidia, false, nullptr, true, false,
       "window.drawing nvidia_driver WEBKIT_DISABLE_DMABUF_RENDERER=1"},
      {"NVIDIA, the player's 0", nvidia, false, "0", false, false,
       "window.drawing nvidia_driver players_own WEBKIT_DISABLE_DMABUF_RENDERER=0"},
      {"NVIDIA, the player's 1", nvidia, false, "1", false, false,
       "window.drawing nvidia_driver players_own WEBKIT_DISABLE_DMABUF_RENDERER=1"},
      {"NVIDIA, the player's empty value", nvidia, false, "", false, false,
       "window.drawing nvidia_driver players_own WEBKIT_DISABLE_DMABUF_RENDERER="},
      {"NVIDIA, a value that is no word", nvidia, false, "a b\nc", false, false,
       "window.drawing nvidia_driver players_own WEBKIT_DISABLE_DMABUF_RENDERER=a?b?c"},
      {"another GPU", other_gpu, false, nullptr, false, false, ""},
      {"another GPU, the player's 1", other_gpu, false, "1", false, false, ""},
      {"no GPU", none, false, nullptr, false, true, ""},
      {"NVIDIA, software rendering asked for", nvidia, true, nullptr, true, true,
       "window.drawing nvidia_driver WEBKIT_DISABLE_DMABUF_RENDERER=1"},
  };
  for (const Case& c : cases) {
    const DrawingStart start = choose_drawing(c.seen, c.software, c.players);
    EXPECT_EQ(start.renderer_turned_off, c.turned_off) << c.name;
    EXPECT_EQ(start.without_gpu, c.without_gpu) << c.name;
    EXPECT_EQ(start.players_value.has_value(), c.players != nullptr) << c.name;
    EXPECT_EQ(drawing_log_line(start), c.log) << c.name;
  }
}

}  // namespace
}  // namespace ov::shell
