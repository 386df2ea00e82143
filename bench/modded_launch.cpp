// A modded Play with the MOD client already in place, from the launch request to the engine's
// answer, against the fake service and a fake Steam and game, as a ratio to a vanilla Play of the
// same engine in the same run. With OV_BENCH_BEFORE=<an earlier OmbrevaleEngine.exe> that engine
// is measured too, round by round in turn with this build's, and the ratio of the two modded
// Plays is printed.
//
//   build/bench_modded_launch [rounds, default 10]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_service.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/proc_files.h"
#include "median.h"
#include "runtime/engine_bridge.h"
#include "runtime/engine_image.h"
#include "steam_home/steam_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::Json;

using ov::bench::median;

// One engine with a data root of its own, signed in, the client installed in the shared folder.
struct Engine {
  std::string name;
  std::string image;
  fs::path data;
  ov::BridgeContext context;
  ov::EngineSlot slot{ov::LockRank::Engine};
  std::vector<double> modded, vanilla;

  ov::JsonResult call(const std::string& op, Json args = Json::object()) {
    return ov::call_engine(slot, context, op, std::move(args));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  char tmpl[] = "/tmp/ov-bench-launch-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  ov::fakes::FakeService service;
  if (!service.start()) return 1;
  ov::fixtures::SteamHomeSpec spec;
  spec.fake_game = fs::canonical("/proc/self/exe").parent_path() / "fake_game";
  const ov::fixtures::SteamHome home = ov::fixtures::build_steam_home(root / "player", spec);
  setenv("HOME", home.home.c_str(), 1);
  setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  std::vector<std::unique_ptr<Engine>> engines;
  auto add = [&](const std::string& name, std::string image) {
    auto e = std::make_unique<Engine>();
    e->name = name;
    e->image = std::move(image);
    e->data = root / name;
    fs::create_directories(e->data);
    std::ofstream(e->data / "test-channel.json")
        << Json{{"apiBase", service.base_url()}, {"openBrowser", false}}.dump();
    e->context = ov::default_bridge_context(ov::testing::data_folder_at(e->data));
    e->context.image = [img = &e->image] { return std::string_view(*img); };
    e->context.exe_path = [d = e->data]() -> ov::Result<fs::path> { return d / "launcher"; };
    e->context.test_channel = [] { return true; };
    engines.push_back(std::move(e));
  };
  add("after", std::string(ov::carried_engine_image()));
  if (const char* before = std::getenv("OV_BENCH_BEFORE")) {
    std::ifstream in(before, std::ios::binary);
    add("before", std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  for (auto& e : engines) {
    if (!e->call("steam_login").ok()) return 1;
    service.complete_steam_login("76561198000000001", "Raptor");
    auto linked = e->call("steam_status", Json{{"force", false}});
    auto installed = e->call("install", Json{{"gamePath", home.game.string()}});
    if (!linked.ok() || linked.value()["linked"] != true || !installed.ok()) {
      std::fprintf(stderr, "%s: could not sign in and install\n", e->name.c_str());
      return 1;
    }
  }

  // Each Play starts a game; it is ended before the next one (its cues start at file 1).
  auto play = [&](Engine& e, const char* mode, std::vector<double>& into) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = e.call("launch", Json{{"gamePath", home.game.string()}, {"mode", mode}});
    into.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r.ok()) {
      std::fprintf(stderr, "%s %s: %s\n", e.name.c_str(), mode, r.error().c_str());
      std::exit(1);
    }
    const pid_t pid = r.value()["gamePid"].get<pid_t>();
    std::ofstream(home.cues / "1.part") << "exit\n";
    fs::rename(home.cues / "1.part", home.cues / "1");
    for (int i = 0; i < 1000 && !ov::testing::process_ended(pid); ++i)
      std::this_thread::sleep_for(10ms);
    if (!ov::testing::process_ended(pid)) ::kill(pid, SIGKILL);
  };
  for (int i = 0; i < rounds; ++i) {
    for (auto& e : engines) {
      play(*e, "modded", e->modded);
      play(*e, "vanilla", e->vanilla);
    }
  }

  for (auto& e : engines) {
    std::printf(
        "%s: modded Play, client in place, median of %d: %.1f ms; vanilla %.1f ms; "
        "modded / vanilla %.3f\n",
        e->name.c_str(), rounds, median(e->modded), median(e->vanilla),
        median(e->modded) / median(e->vanilla));
  }
  if (engines.size() == 2) {
    std::printf("modded Play, after / before: %.3f\n",
                median(engines[0]->modded) / median(engines[1]->modded));
  }
  for (auto& e : engines) {
    auto guard = e->slot.lock();
    guard->reset();
  }
  service.stop();
  fs::remove_all(root);
  return 0;
}
