#include "game/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "core/ascii.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/walk.h"

namespace ov {
namespace {

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};

// One scan's running state, its single read buffer and its single digest context.
class Scanner {
 public:
  Scanner(const std::atomic<bool>& cancel, const ScanEnv& env)
      : cancel_(cancel), env_(env), start_(env.now()) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, kScanReadSize) != 0) throw std::bad_alloc();
    buffer_.reset(static_cast<char*>(p));
  }

  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  void add_issue(std::string text) {
    ++issues_;
    if (errors_.size() < kScanErrorTexts) errors_.push_back(std::move(text));
  }

  // Opens a path for reading without blocking on anything that is not a regular file.
  // Returns the descriptor, or -errno.
  static int open_regular(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return -err;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
  }

  enum class ReadEnd { Done, Failed, Cancelled };

  // Reads the file to its end, feeding the digest when one is given. A failure is reported
  // with `label` in front of the system's text.
  ReadEnd read_file(int fd, Sha256* digest, const std::string& label) {
    for (;;) {
      if (cancelled()) return ReadEnd::Cancelled;
      ssize_t n = env_.read ? env_.read(fd, buffer_.get(), kScanReadSize)
                            : ::read(fd, buffer_.get(), kScanReadSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        add_issue(label + ": " + os_error_text(errno));
        return ReadEnd::Failed;
      }
      if (n == 0) return ReadEnd::Done;
      if (digest) digest->update(buffer_.get(), static_cast<size_t>(n));
      bytes_ += static_cast<std::uint64_t>(n);
    }
  }

  Json cancelled_form(bool verified) const {
    return Json{{"bytes", bytes_}, {"cancelled", true}, {"errors", errors_},
                {"files", files_}, {"issues", issues_}, {"verified", verified}};
  }

  Json full_form(bool verified) const {
    auto elapsed = env_.now() - start_;
    if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
    return Json{{"bytes", bytes_},
                {"cancelled", cancelled()},
                {"errors", errors_},
                {"files", files_},
                {"issues", issues_},
                {"passed", passed_},
                {"seconds", scan_seconds(elapsed)},
                {"verified", verified}};
  }

  Json run_manifest(const std::filesystem::path& folder, const std::vector<ManifestFile>& files) {
    Sha256 digest;
    const std::uint64_t total = files.size();
    for (const auto& entry : files) {
      if (cancelled()) return cancelled_form(true);
      check_entry(folder, entry, digest);
      ++files_;
      emit(Json{{"bytes", bytes_},
                {"current", entry.path},
                {"files", files_},
                {"total", total},
                {"verified", true}});
    }
    return full_form(true);
  }

  Json run_walk(const std::filesystem::path& folder) {
    auto last_event = env_.now();
    DirWalker walker(folder);
    while (auto item = walker.next()) {
      if (cancelled()) return cancelled_form(false);
      if (item->is_error()) {
        add_issue(walk_error_text(*item));
        continue;
      }
      if (item->type == EntryType::Dir || item->type == EntryType::Link) continue;
      std::string name = path_text_lossy(item->path.filename());
      int fd = open_regular(item->path);
      if (fd < 0) {
        add_issue(name + ": " + os_error_text(-fd));
      } else {
        read_file(fd, nullptr, name);
        ::close(fd);
      }
      ++files_;
      auto now = env_.now();
      auto since = now - last_event;
      if (since.count() < 0) since = std::chrono::nanoseconds(0);
      if (std::chrono::duration_cast<std::chrono::milliseconds>(since).count() >=
          kScanProgressIntervalMs) {
        emit(Json{{"bytes", bytes_},
                  {"current", name},
                  {"files", files_},
                  {"total", nullptr},
                  {"verified", false}});
        last_event = env_.now();
      }
    }
    passed_ = 0;
    return full_form(false);
  }

 private:
  void check_entry(const std::filesystem::path& folder, const ManifestFile& entry, Sha256& digest) {
    auto resolved = canonical_path(folder / entry.path);
    if (!resolved.ok() || !is_inside_or_equal(resolved.value(), folder)) {
      add_issue("Missing / outside root: " + entry.path);
      return;
    }
    int fd = open_regular(resolved.value());
    if (fd < 0) {
      add_issue(entry.path + ": " + os_error_text(-fd));
      return;
    }
    digest.reset();
    ReadEnd end = read_file(fd, &digest, entry.path);
    ::close(fd);
    std::string hex = digest.finish_hex();
    // A file cut short by the player's cancel has not been judged; calling it a mismatch
    // would report damage that nobody found.
    if (end == ReadEnd::Cancelled) return;
    if (equal_ignoring_ascii_case(hex, entry.sha256)) {
      ++passed_;
    } else {
      add_issue("Hash mismatch: " + entry.path);
    }
  }

  void emit(const Json& payload) {
    if (!env_.emit_progress) return;
    try {
      env_.emit_progress(payload);
    } catch (...) {
      // Progress is a courtesy to the page; the scan goes on without it.
    }
  }

  const std::atomic<bool>& cancel_;
  const ScanEnv& env_;
  const std::chrono::nanoseconds start_;
  std::unique_ptr<char, AlignedFree> buffer_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t issues_ = 0;
  std::uint64_t passed_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace

std::chrono::nanoseconds monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

double scan_seconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = (elapsed - whole).count();
  float value = static_cast<float>(whole.count()) + static_cast<float>(nanos) / 1000000000.0f;
  return static_cast<double>(value);
}

Json run_game_scan(const std::filesystem::path& game_folder,
                   const std::optional<std::vector<ManifestFile>>& manifest,
                   const std::atomic<bool>& cancel, const ScanEnv& env) {
  ScanEnv filled = env;
  if (!filled.now) filled.now = monotonic_now;
  Scanner scanner(cancel, filled);
  if (manifest) return scanner.run_manifest(game_folder, *manifest);
  return scanner.run_walk(game_folder);
}

}  // namespace ov
