#include "game/scan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/fill_text.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "core/pool.h"
#include "core/sha256.h"
#include "core/walk.h"
#include "game/scan_disk.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using ReadFn = std::function<ssize_t(int fd, void* buffer, size_t size)>;

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};

// Opens a regular file the core's one way (anything else is refused without blocking), for
// a read from start to end. Returns the descriptor, or -errno.
int open_regular(const fs::path& path) {
  int fd = open_regular_file(AT_FDCWD, path);
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// One reader's tools: a single 128 KiB buffer and a single digest context, reused for every
// file it reads, so memory does not grow with file sizes.
class FileReader {
 public:
  // `abandon`, when given, stops reading like the cancel flag does: the scan has left and
  // nobody will count what is read.
  FileReader(const std::atomic<bool>& cancel, const ReadFn& read,
             const std::atomic<bool>* abandon = nullptr)
      : cancel_(cancel), abandon_(abandon), read_(read) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, kScanReadSize) != 0) throw std::bad_alloc();
    buffer_.reset(static_cast<char*>(p));
  }

  enum class End { Done, Failed, Cancelled };
  struct Outcome {
    End end = End::Done;
    int error = 0;  // errno of a failed read
    std::uint64_t bytes = 0;
  };

  // Reads the file to its end, feeding the digest when asked; the cancel flag is checked
  // before each read.
  Outcome read_to_end(int fd, bool hash) {
    Outcome out;
    for (;;) {
      if (stopped()) {
        out.end = End::Cancelled;
        return out;
      }
      ssize_t n = read_ ? read_(fd, buffer_.get(), kScanReadSize)
                        : ::read(fd, buffer_.get(), kScanReadSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        out.end = End::Failed;
        out.error = errno;
        return out;
      }
      if (n == 0) return out;
      if (hash) digest_.update(buffer_.get(), static_cast<size_t>(n));
      out.bytes += static_cast<std::uint64_t>(n);
    }
  }

  Sha256& digest() { return digest_; }

 private:
  bool stopped() const {
    return cancel_.load(std::memory_order_relaxed) ||
           (abandon_ != nullptr && abandon_->load(std::memory_order_relaxed));
  }

  const std::atomic<bool>& cancel_;
  const std::atomic<bool>* abandon_;
  const ReadFn& read_;
  std::unique_ptr<char, AlignedFree> buffer_;
  Sha256 digest_;
};

// What checking one manifest entry found. Kept apart from the running state so that entries
// can be checked on any thread while their outcomes are counted in list order.
struct EntryOutcome {
  std::uint64_t bytes = 0;
  bool passed = false;
  std::vector<std::string> texts;  // in the order found
  std::exception_ptr failure;      // an unexpected failure, raised again on the scan's thread
};

EntryOutcome check_entry(const fs::path& folder, const ManifestFile& entry, FileReader& reader) {
  EntryOutcome out;
  auto resolved = canonical_path(folder / entry.path);
  if (!resolved.ok() || !is_inside_or_equal(resolved.value(), folder)) {
    out.texts.push_back(fill_text(texts::kScanMissing, {{"path", entry.path}}));
    return out;
  }
  int fd = open_regular(resolved.value());
  if (fd < 0) {
    out.texts.push_back(entry.path + ": " + os_error_text(-fd));
    return out;
  }
  reader.digest().reset();
  FileReader::Outcome read = reader.read_to_end(fd, true);
  ::close(fd);
  out.bytes = read.bytes;
  if (read.end == FileReader::End::Failed)
    out.texts.push_back(entry.path + ": " + os_error_text(read.error));
  std::string hex = reader.digest().finish_hex();
  // A file cut short by the player's cancel has not been judged; calling it a mismatch
  // would report damage that nobody found.
  if (read.end == FileReader::End::Cancelled) return out;
  if (equal_ignoring_ascii_case(hex, entry.sha256)) {
    out.passed = true;
  } else {
    out.texts.push_back(fill_text(texts::kScanHashMismatch, {{"path", entry.path}}));
  }
  return out;
}

PoolOptions pool_options(size_t threads) {
  PoolOptions options;
  options.max_threads = threads;
  return options;
}

// Checks manifest entries on reader threads of its own, each with its own FileReader. The
// readers take entries in list order and run at most `window` entries ahead of the scan's
// thread, which takes the outcomes one by one in list order; so the outcomes held at once,
// like the buffers, stay bounded whatever the list and the files.
class EntryPipeline {
 public:
  EntryPipeline(const fs::path& folder, const std::vector<ManifestFile>& entries, size_t readers,
                const std::atomic<bool>& cancel, const ReadFn& read)
      : folder_(folder),
        entries_(entries),
        window_(readers * 4),
        slots_(window_),
        pool_(pool_options(readers)) {
    for (size_t k = 0; k < readers; ++k)
      readers_.push_back(std::make_unique<FileReader>(cancel, read, &abandon_));
    for (auto& reader : readers_) {
      if (!pool_.submit([this, r = reader.get()] { work(*r); })) break;
      ++started_;
    }
  }

  ~EntryPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandon_ = true;
    }
    room_.notify_all();
    pool_.shutdown();  // waits for the readers: none may outlive what they read into
  }

  EntryPipeline(const EntryPipeline&) = delete;
  EntryPipeline& operator=(const EntryPipeline&) = delete;

  // False when not one reader thread could be started.
  bool running() const { return started_ > 0; }

  // The outcome of entry `index`, the one after the last taken; waits for it.
  EntryOutcome take(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& slot = slots_[index % window_];
    ready_.wait(lock, [&] { return slot.has_value(); });
    EntryOutcome out = std::move(*slot);
    slot.reset();
    taken_ = index + 1;
    lock.unlock();
    room_.notify_all();
    if (out.failure) std::rethrow_exception(out.failure);
    return out;
  }

 private:
  void work(FileReader& reader) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      room_.wait(lock,
                 [&] { return abandon_ || next_ >= entries_.size() || next_ < taken_ + window_; });
      if (abandon_ || next_ >= entries_.size()) return;
      const size_t index = next_++;
      lock.unlock();
      EntryOutcome out;
      try {
        out = check_entry(folder_, entries_[index], reader);
      } catch (...) {
        out = EntryOutcome{};
        out.failure = std::current_exception();
      }
      lock.lock();
      slots_[index % window_] = std::move(out);
      ready_.notify_all();
    }
  }

  const fs::path& folder_;
  const std::vector<ManifestFile>& entries_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_;                   // an outcome arrived
  std::condition_variable room_;                    // an outcome was taken, or the scan left
  std::vector<std::optional<EntryOutcome>> slots_;  // entry i in slot i % window
  size_t next_ = 0;                                 // the next entry a reader takes up
  size_t taken_ = 0;                                // entries whose outcome the scan took
  std::atomic<bool> abandon_{false};
  std::vector<std::unique_ptr<FileReader>> readers_;
  size_t started_ = 0;
  BlockingPool pool_;
};

// One scan's running state. Only the scan's own thread touches it.
class Scanner {
 public:
  Scanner(const std::atomic<bool>& cancel, const ScanEnv& env)
      : cancel_(cancel), env_(env), start_(env.now()) {}

  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  void add_issue(std::string text) {
    ++issues_;
    if (errors_.size() < kScanErrorTexts) errors_.push_back(std::move(text));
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

  Json run_manifest(const fs::path& folder, const std::vector<ManifestFile>& files) {
    std::optional<EntryPipeline> pipeline;
    if (size_t readers = reader_count(folder, files.size()); readers > 1) {
      pipeline.emplace(folder, files, readers, cancel_, env_.read);
      if (!pipeline->running()) pipeline.reset();  // no thread to be had: read here
    }
    const std::uint64_t total = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
      if (cancelled()) return cancelled_form(true);
      if (env_.before_entry) env_.before_entry(i);
      EntryOutcome outcome = pipeline ? pipeline->take(i) : check_entry(folder, files[i], reader());
      bytes_ += outcome.bytes;
      if (outcome.passed) ++passed_;
      for (auto& text : outcome.texts) add_issue(std::move(text));
      ++files_;
      emit(Json{{"bytes", bytes_},
                {"current", files[i].path},
                {"files", files_},
                {"total", total},
                {"verified", true}});
    }
    return full_form(true);
  }

  Json run_walk(const fs::path& folder) {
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
        FileReader::Outcome read = reader().read_to_end(fd, false);
        ::close(fd);
        bytes_ += read.bytes;
        if (read.end == FileReader::End::Failed) add_issue(name + ": " + os_error_text(read.error));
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
  // The scan's own reader, made when first needed: a scan whose entries go to reader threads
  // never holds this one too.
  FileReader& reader() {
    if (!reader_) reader_ = std::make_unique<FileReader>(cancel_, env_.read);
    return *reader_;
  }

  // How many threads read manifest entries: one per usable core up to a few, never more than
  // there are entries, and one where the folder sits on a spinning disk.
  size_t reader_count(const fs::path& folder, size_t entries) const {
    size_t readers =
        env_.threads ? std::min(env_.threads, kScanMaxReaders) : default_scan_readers();
    readers = std::min(readers, entries);
    if (readers <= 1) return 1;
    bool rotational =
        env_.rotational_lookup ? env_.rotational_lookup(folder) : on_rotational_disk(folder);
    return rotational ? 1 : readers;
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
  std::unique_ptr<FileReader> reader_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t issues_ = 0;
  std::uint64_t passed_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace

size_t default_scan_readers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t cores = std::thread::hardware_concurrency();
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<size_t>(CPU_COUNT(&set));
  return std::clamp<size_t>(cores, 1, kScanMaxReaders);
}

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
