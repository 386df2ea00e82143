// The game-file scan with a manifest over files in the page cache, against the one-core
// SHA-256 limit (OpenSSL over one 128 KiB block in memory), in one run so that all of them
// meet the same machine state. Prints each speed as a ratio to that limit.
//
//   build/bench_scan [--benchmark_repetitions=3]
// OV_BENCH_DIR names the folder for the files (default: the system's temporary folder);
// OV_BENCH_MIB their total size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "game/scan.h"
#include "game/scan_disk.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileMiB = 16;
constexpr size_t kLimitBytes = size_t(256) << 20;  // hashed per iteration of the limit

struct Corpus {
  fs::path folder;
  std::vector<ov::ManifestFile> manifest;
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
      bytes += block.size();
    }
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// Bytes handled per iteration, by benchmark function.
std::map<std::string, double>& bytes_per_iteration() {
  static std::map<std::string, double> bytes;
  return bytes;
}

// Hashes `bytes` from one 128 KiB block that stays in the processor's cache.
void hash_in_memory(size_t bytes) {
  static const std::vector<char> block(ov::kScanReadSize, 'x');
  ov::Sha256 digest;
  for (size_t done = 0; done < bytes; done += block.size())
    digest.update(block.data(), block.size());
  benchmark::DoNotOptimize(digest.finish_hex());
}

void BM_Sha256Limit(benchmark::State& state) {
  for (auto _ : state) hash_in_memory(kLimitBytes);
  bytes_per_iteration()["BM_Sha256Limit"] = kLimitBytes;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLimitBytes));
}

// The same on as many threads at once as the scan has readers, which take 16 MiB pieces in
// turn as the scan's readers take files: what the machine gives this run, since other work
// shares its cores.
void BM_Sha256AllReaders(benchmark::State& state) {
  const size_t readers = ov::default_scan_readers();
  const size_t pieces = readers * kLimitBytes / (kFileMiB << 20);
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < readers; ++t) {
      threads.emplace_back([&] {
        while (next.fetch_add(1) < pieces) hash_in_memory(kFileMiB << 20);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  bytes_per_iteration()["BM_Sha256AllReaders"] = double(kLimitBytes) * double(readers);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLimitBytes * readers));
}

void scan(benchmark::State& state, size_t threads) {
  auto& c = corpus();
  std::atomic<bool> cancel{false};
  ov::ScanEnv env;
  env.threads = threads;
  // The files sit in the page cache whatever the disk below reports.
  env.rotational_lookup = [](const fs::path&) { return false; };
  for (auto _ : state) {
    ov::Json summary = ov::run_game_scan(c.folder, c.manifest, cancel, env);
    if (summary["passed"] != c.manifest.size()) state.SkipWithError("scan did not pass");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}

// One reader: the scan where the folder sits on a spinning disk, and the scan as it was.
void BM_ScanOneReader(benchmark::State& state) {
  scan(state, 1);
  bytes_per_iteration()["BM_ScanOneReader"] = double(corpus().bytes);
}

// As many readers as the scan chooses on this machine.
void BM_Scan(benchmark::State& state) {
  scan(state, 0);
  bytes_per_iteration()["BM_Scan"] = double(corpus().bytes);
}

// Interleaved so that each meets the machine's load in turn.
void register_rounds() {
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } kinds[] = {{"BM_Sha256Limit", BM_Sha256Limit},
               {"BM_Sha256AllReaders", BM_Sha256AllReaders},
               {"BM_ScanOneReader", BM_ScanOneReader},
               {"BM_Scan", BM_Scan}};
  for (int round = 0; round < 5; ++round) {
    for (const auto& [name, fn] : kinds) {
      benchmark::RegisterBenchmark(name, fn)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(1);
    }
  }
}

// Prints as usual and keeps each run's speed for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      if (run.real_accumulated_time <= 0) continue;
      const std::string& name = run.run_name.function_name;
      double bytes = bytes_per_iteration()[name] * double(run.iterations);
      speeds[name].push_back(bytes / run.real_accumulated_time);
    }
  }
  double median(const std::string& name) {
    auto v = speeds[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> speeds;
};

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_rounds();
  const bool spinning = ov::on_rotational_disk(corpus().folder);
  {
    // Brings every file into the page cache before anything is timed.
    std::atomic<bool> cancel{false};
    ov::ScanEnv env;
    env.threads = 1;
    ov::run_game_scan(corpus().folder, corpus().manifest, cancel, env);
  }
  const std::string load_before = load_average();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double limit = reporter.median("BM_Sha256Limit");
  const double one = reporter.median("BM_ScanOneReader");
  const double several = reporter.median("BM_Scan");
  const double machine = reporter.median("BM_Sha256AllReaders");
  if (limit <= 0) return 0;
  const size_t readers = ov::default_scan_readers();
  std::printf("\none-core SHA-256 limit (OpenSSL, 128 KiB blocks in memory): %.2f GB/s\n",
              limit / 1e9);
  if (one > 0)
    std::printf("scan, 1 reader:   %.2f GB/s = %.2fx the limit\n", one / 1e9, one / limit);
  if (several > 0)
    std::printf("scan, %zu readers: %.2f GB/s = %.2fx the limit, %.2fx per reader\n", readers,
                several / 1e9, several / limit, several / limit / double(readers));
  if (machine > 0 && several > 0)
    std::printf(
        "SHA-256 in memory on %zu threads at once: %.2fx the limit; the scan reached %.0f%% "
        "of it\n",
        readers, machine / limit, 100 * several / machine);
  std::printf("cores online %ld; load average before %s, after %s\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), load_before.c_str(), load_average().c_str());
  if (spinning)
    std::printf(
        "note: the disk under %s reports itself rotational; a scan there keeps to one "
        "reader, the figures above are for the page cache\n",
        corpus().folder.c_str());
  return 0;
}
