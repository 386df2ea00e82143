#include "launch_records.h"

#include <atomic>
#include <chrono>

#include "engine_files.h"
#include "platform/known_folders.h"

namespace ov::engine {

void LaunchRecordWriter::write(const Json& record) {
  if (!folder_) {
    auto folder = open_launch_records(process_env, test_channel_, WhenMissing::Make);
    if (!folder.ok()) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true)) {
        const auto base = local_app_data(process_env);
        const std::string where =
            base ? launch_records_folder(*base, test_channel_).string() : std::string();
        data_.append_log("engine.launch_records_unmade " + where + ": " + folder.error());
      }
      return;
    }
    folder_.emplace(std::move(folder).value());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    name_ = std::to_string(ms) + ".json";
  }
  if (Status written = put_file_in_place(*folder_, name_, record.dump(2)); !written.ok()) {
    // A full or read-only drive.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      data_.append_log("engine.launch_record_unwritten " + folder_->told() + ": " +
                       written.error());
  }
}

}  // namespace ov::engine
