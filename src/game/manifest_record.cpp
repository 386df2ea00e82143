#include "game/manifest_record.h"

#include <array>

#include "core/json/decoder.h"
#include "core/json/record_writer.h"

namespace ov {
namespace {

using json::Field;
using json::TextDecoder;

ManifestFile read_entry(TextDecoder& d) {
  static const std::array<Field<ManifestFile>, 2> fields = {
      Field<ManifestFile>{"path", false,
                          [](TextDecoder& t, ManifestFile& f) { f.path = t.read_string(); },
                          [](const Json& v, ManifestFile& f) { f.path = json::value_string(v); }},
      Field<ManifestFile>{"sha256", false,
                          [](TextDecoder& t, ManifestFile& f) { f.sha256 = t.read_string(); },
                          [](const Json& v, ManifestFile& f) { f.sha256 = json::value_string(v); }},
  };
  ManifestFile f;
  json::read_record<ManifestFile>(d, "ManifestFile", fields, f);
  return f;
}

Manifest read_manifest(TextDecoder& d) {
  static const std::array<Field<Manifest>, 1> fields = {
      Field<Manifest>{"files", false,
                      [](TextDecoder& t, Manifest& m) {
                        m.files = json::read_list<ManifestFile>(t, read_entry);
                      },
                      nullptr},
  };
  Manifest m;
  json::read_record<Manifest>(d, "Manifest", fields, m);
  return m;
}

}  // namespace

Result<Manifest> read_manifest_json(std::string_view text) {
  return json::decode_text<Manifest>(text, read_manifest);
}

std::string write_manifest_pretty(const Manifest& m) {
  std::string out;
  json::ContainerWriter top(out, true, true, 0);
  top.key("files");
  json::ContainerWriter list(out, false, true, 1);
  for (const ManifestFile& f : m.files) {
    list.item();
    json::ContainerWriter entry(out, true, true, 2);
    entry.text("path", f.path);
    entry.text("sha256", f.sha256);
    entry.finish();
  }
  list.finish();
  top.finish();
  return out;
}

}  // namespace ov
