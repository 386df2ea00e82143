#include "log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ov::engine {

namespace {

// The lines that matter are short; a runaway line without an end must not grow without bound.
constexpr size_t kLongestLine = 64 * 1024;
// How much of the log is read at once.
constexpr size_t kPiece = 64 * 1024;
// How much one call reads at most: a log written faster than it is read (a game spamming its
// log) must not keep the caller from its other work; the next call goes on from there.
constexpr size_t kMostPerCall = 16 * 1024 * 1024;

}  // namespace

LogFollower::Source::Source(Source&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dev_(other.dev_),
      ino_(other.ino_),
      offset_(other.offset_),
      partial_(std::move(other.partial_)) {}

LogFollower::Source& LogFollower::Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    offset_ = other.offset_;
    partial_ = std::move(other.partial_);
  }
  return *this;
}

LogFollower::Source::~Source() {
  if (fd_ >= 0) ::close(fd_);
}

LogFollower::Source LogFollower::Source::open(const Opener& open, bool from_end) {
  Source source;
  int fd = open();
  if (fd < 0) return source;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return source;
  }
  source.fd_ = fd;
  source.dev_ = st.st_dev;
  source.ino_ = st.st_ino;
  source.offset_ = from_end ? st.st_size : 0;
  return source;
}

bool LogFollower::Source::read_lines(const LineSink& sink, size_t& budget) {
  if (fd_ < 0) return true;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_size < offset_) {
    // Cut shorter in place: what it holds now was written anew.
    offset_ = 0;
    partial_.clear();
  }
  char buffer[kPiece];
  while (budget > 0) {
    ssize_t n = ::pread(fd_, buffer, std::min(sizeof buffer, budget), offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    offset_ += n;
    budget -= static_cast<size_t>(n);
    std::string_view piece(buffer, static_cast<size_t>(n));
    for (;;) {
      size_t end = piece.find('\n');
      std::string_view part = piece.substr(0, end);
      if (partial_.size() < kLongestLine)
        partial_.append(part.substr(0, kLongestLine - partial_.size()));
      if (end == std::string_view::npos) break;
      end_last_line(sink);
      piece.remove_prefix(end + 1);
    }
  }
  return false;
}

void LogFollower::Source::end_last_line(const LineSink& sink) {
  // The game writes Windows line ends.
  if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
  if (!partial_.empty()) sink(partial_);
  partial_.clear();
}

LogFollower::LogFollower(std::filesystem::path path, Opener open)
    : path_(std::move(path)), open_(std::move(open)) {
  if (!open_) {
    open_ = [path = path_] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); };
  }
  current_ = Source::open(open_, /*from_end=*/true);
}

void LogFollower::read_new_lines(const LineSink& sink) {
  size_t budget = kMostPerCall;
  if (!current_.read_lines(sink, budget)) return;
  Source at_path = Source::open(open_, /*from_end=*/false);
  if (!at_path.is_open() || at_path.same_file(current_)) return;
  // Another file lies at the path now: the old one was renamed aside (or removed) and a new log
  // begun. Whatever reached the old file meanwhile comes first.
  if (!current_.read_lines(sink, budget)) return;
  current_.end_last_line(sink);
  current_ = std::move(at_path);
  current_.read_lines(sink, budget);
}

}  // namespace ov::engine
