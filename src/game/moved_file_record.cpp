#include "game/moved_file_record.h"

#include <array>

#include "core/json/decoder.h"
#include "core/json/record_writer.h"

namespace ov {
namespace {

using json::Field;
using json::TextDecoder;

MovedFile read_moved(TextDecoder& d) {
  static const std::array<Field<MovedFile>, 2> fields = {
      Field<MovedFile>{"from", false,
                       [](TextDecoder& t, MovedFile& m) { m.from = t.read_string(); },
                       [](const Json& v, MovedFile& m) { m.from = json::value_string(v); }},
      Field<MovedFile>{"to", false, [](TextDecoder& t, MovedFile& m) { m.to = t.read_string(); },
                       [](const Json& v, MovedFile& m) { m.to = json::value_string(v); }},
  };
  MovedFile m;
  json::read_record<MovedFile>(d, "MovedFile", fields, m);
  return m;
}

std::string write_moved(const std::vector<MovedFile>& files, bool pretty) {
  std::string out;
  json::ContainerWriter list(out, false, pretty, 0);
  for (const MovedFile& f : files) {
    list.item();
    json::ContainerWriter w(out, true, pretty, 1);
    w.text("from", f.from);
    w.text("to", f.to);
    w.finish();
  }
  list.finish();
  return out;
}

}  // namespace

Result<std::vector<MovedFile>> read_moved_files_json(std::string_view text) {
  return json::decode_text<std::vector<MovedFile>>(
      text, [](TextDecoder& d) { return json::read_list<MovedFile>(d, read_moved); });
}

std::string write_moved_files_compact(const std::vector<MovedFile>& files) {
  return write_moved(files, false);
}

std::string write_moved_files_pretty(const std::vector<MovedFile>& files) {
  return write_moved(files, true);
}

}  // namespace ov
