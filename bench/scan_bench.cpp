// The game-file scan with a manifest against coreutils' sha256sum over the same cached files,
// in one run so both meet the same machine state.
//
//   build/bench_scan [--benchmark_repetitions=3]
// OV_BENCH_DIR names the folder for the files (default: the system's temporary folder);
// OV_BENCH_MIB their total size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/sha256.h"
#include "game/scan.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileMiB = 16;

struct Corpus {
  fs::path folder;
  std::vector<ov::ManifestFile> manifest;
  std::vector<std::string> paths;
  uint64_t bytes = 0;

  Corpus() {
    const char* dir = std::getenv("OV_BENCH_DIR");
    const char* mib = std::getenv("OV_BENCH_MIB");
    size_t total_mib = mib ? std::strtoul(mib, nullptr, 10) : 1024;
    fs::path base = dir ? fs::path(dir) : fs::temp_directory_path();
    folder = fs::canonical(base) / "ov-scan-bench";
    fs::create_directories(folder);
    std::mt19937_64 rng(42);
    std::string block(kFileMiB << 20, '\0');
    for (size_t i = 0; i * kFileMiB < total_mib; ++i) {
      std::string name = "pak" + std::to_string(i) + ".bin";
      fs::path path = folder / name;
      for (size_t k = 0; k < block.size(); k += 8) {
        uint64_t v = rng();
        std::memcpy(block.data() + k, &v, 8);
      }
      if (!fs::exists(path) || fs::file_size(path) != block.size()) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, block.data(), block.size()) != ssize_t(block.size()))
          std::abort();
        ::close(fd);
      }
      manifest.push_back({name, ov::sha256_hex(block)});
      paths.push_back(path.string());
      bytes += block.size();
    }
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ScanWithManifest(benchmark::State& state) {
  auto& c = corpus();
  std::atomic<bool> cancel{false};
  ov::ScanEnv env;
  for (auto _ : state) {
    ov::Json summary = ov::run_game_scan(c.folder, c.manifest, cancel, env);
    if (summary["passed"] != c.manifest.size()) state.SkipWithError("scan did not pass");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}

void BM_Sha256sum(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    auto child = ov::Child::spawn("/usr/bin/sha256sum", c.paths);
    if (!child.ok() || child.value().wait().value() != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}

// Interleaved so that both see warm caches in turn.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ScanWithManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ScanWithManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
