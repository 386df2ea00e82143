// The records the engine keeps of a launch, which the launcher's Play screen follows.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "platform/data_folder/data_folder.h"

namespace ov::engine {

// The record of one launch: one file in the launch records' folder (open_launch_records, made
// and judged as the data folder is, at the first write that finds it usable), named by the
// moment of that write so that it is the newest there, and put in place whole at each write. A
// folder that cannot be made or used, or a record that cannot be written, loses the record, not
// the launch: each is logged once for this engine in the data folder's log (the launcher tells
// the player why), and the next write tries again.
class LaunchRecordWriter {
 public:
  LaunchRecordWriter(DataFolder data, bool test_channel)
      : data_(std::move(data)), test_channel_(test_channel) {}

  void write(const Json& record);

 private:
  DataFolder data_;
  bool test_channel_;
  std::optional<OwnFolder> folder_;
  std::string name_;
};

}  // namespace ov::engine
