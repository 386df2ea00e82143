// Reading what a program appends to its log, across the program renaming the log aside and
// starting a new one (as the game does at each start).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ov::engine {

class LogFollower {
 public:
  // Opens the log as it lies at the path now, for reading: a descriptor of a regular file, or -1
  // when there is none (or none that may be taken).
  using Opener = std::function<int()>;

  // Starts at the end of the file that lies at `path` now, so only what is written from here on
  // counts; a file that appears later, or replaces this one, is read from its start. `open`
  // opens it (by default the path as it names it, links followed).
  explicit LogFollower(std::filesystem::path path, Opener open = {});

  const std::filesystem::path& path() const { return path_; }

  using LineSink = std::function<void(std::string_view line)>;

  // Hands `sink` each complete line written since the last call, in order, without its line end.
  // The file held so far is read to its end (its unended last line included) before a new file
  // at the path is taken up; a file cut shorter than what was read is read again from its start.
  // The file is read in pieces of a fixed size and only the unfinished last line is kept, so
  // memory stays the same however much the log holds or grows; one call reads at most 16 MiB
  // and the next goes on from there.
  void read_new_lines(const LineSink& sink);

 private:
  // One open log file and how far it has been read.
  class Source {
   public:
    Source() = default;
    Source(Source&& other) noexcept;
    Source& operator=(Source&& other) noexcept;
    ~Source();
    // The file `open` gives, or a closed source when there is none.
    static Source open(const Opener& open, bool from_end);
    bool is_open() const { return fd_ >= 0; }
    bool same_file(const Source& other) const {
      return is_open() && other.is_open() && dev_ == other.dev_ && ino_ == other.ino_;
    }
    // Reads on from where it stood, at most `budget` bytes (taken off it); true once it has
    // reached the file's end.
    bool read_lines(const LineSink& sink, size_t& budget);
    void end_last_line(const LineSink& sink);

   private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t offset_ = 0;
    std::string partial_;  // a line not ended yet
  };

  std::filesystem::path path_;
  Opener open_;
  Source current_;
};

}  // namespace ov::engine
