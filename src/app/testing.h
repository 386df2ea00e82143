// Fakes for tests of command bodies: an event recorder, scripted dialogs and quiet services.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"

namespace ov::testing {

// Keeps every event in arrival order; safe to use from several threads.
class RecordingEventSink : public EventSink {
 public:
  void emit(std::string_view name, Json payload) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Answers each dialog with the next scripted path (nullopt = the player cancels) and records
// what was asked. An empty script cancels.
class FakeFileDialogs : public FileDialogs {
 public:
  struct Request {
    std::string kind;  // "save", "folder" or "open"
    std::string text;  // suggested name, title, or filter name
    std::string extension;
    std::filesystem::path start;  // where a folder picker opens
  };

  void answer(std::optional<std::filesystem::path> path) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_.push_back(std::move(path));
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  std::optional<std::filesystem::path> save_file(std::string_view suggested_name) override {
    return next({"save", std::string(suggested_name), {}, {}});
  }
  std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                   const std::filesystem::path& start) override {
    return next({"folder", std::string(title), {}, start});
  }
  std::optional<std::filesystem::path> open_file(std::string_view filter_name,
                                                 std::string_view extension) override {
    return next({"open", std::string(filter_name), std::string(extension), {}});
  }

 private:
  std::optional<std::filesystem::path> next(Request request) {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(std::move(request));
    if (answers_.empty()) return std::nullopt;
    auto path = std::move(answers_.front());
    answers_.pop_front();
    return path;
  }

  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<Request> requests_;
};

// Services that touch nothing outside the test: LIVE channel, empty OS name, every manifest
// accepted, a plain snapshot, no activity loop.
AppServices quiet_services();

}  // namespace ov::testing
