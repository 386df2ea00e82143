// Every row of the expected-result tables, produced by the reference reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "activity/session_record.h"
#include "core/json/args.h"
#include "core/json/json.h"
#include "core/settings_record.h"
#include "game/manifest_record.h"
#include "game/moved_file_record.h"
#include "table_cases.h"

namespace ov {
namespace {

struct Outcome {
  std::string status;  // OK, ERR or BADINPUT
  std::string text;    // the value written as the table shows it, or the error text
};

template <class T, class W>
Outcome from_result(const Result<T>& r, W&& write) {
  if (!r.ok()) return {"ERR", r.error()};
  return {"OK", write(r.value())};
}

Json manifest_json(const Manifest& m) {
  Json files = Json::array();
  for (const auto& f : m.files) files.push_back({{"path", f.path}, {"sha256", f.sha256}});
  return Json{{"files", files}};
}

// Runs one row's kind of read. Values whose table form is not our writer's order are
// compared as parsed JSON by the caller.
Outcome run(const test::TableRow& row, bool& compare_as_json) {
  compare_as_json = false;
  const std::string& in = row.input;
  if (row.kind == "value") {
    compare_as_json = true;
    return from_result(json::parse(in), [](const Json& v) { return json::write_compact(v); });
  }
  if (row.kind == "settings") {
    return from_result(read_settings_document(in), write_settings_compact);
  }
  if (row.kind == "settings_write") {
    return from_result(read_settings_document(in), [](const Settings& s) {
      return json::write_string(write_settings_pretty(s));
    });
  }
  if (row.kind == "manifest") {
    return from_result(read_manifest_json(in),
                       [](const Manifest& m) { return json::write_compact(manifest_json(m)); });
  }
  if (row.kind == "sessions") {
    compare_as_json = true;
    return from_result(read_sessions_json(in), [](const std::vector<Session>& list) {
      Json out = Json::array();
      for (const auto& s : list) out.push_back(session_to_json(s));
      return json::write_compact(out);
    });
  }
  if (row.kind == "moved") return from_result(read_moved_files_json(in), write_moved_files_compact);

  // Kinds that read an already parsed value.
  const JsonResult parsed = json::parse(in);
  if (!parsed.ok()) return {"BADINPUT", parsed.error()};
  if (row.kind == "settings_value") {
    return from_result(read_settings_value(parsed.value()), write_settings_compact);
  }
  if (row.kind == "string_arg") {
    return from_result(json::read_string_arg(parsed.value()), json::write_string);
  }
  if (row.kind == "bool_arg") {
    return from_result(json::read_bool_arg(parsed.value()),
                       [](bool b) { return std::string(b ? "true" : "false"); });
  }
  return {"UNKNOWN KIND", row.kind};
}

void check_table(const char* file) {
  const auto rows = test::load_table(std::string(OV_SOURCE_DIR) + "/tests/fixtures/json/" + file);
  ASSERT_FALSE(rows.empty()) << file;
  for (const auto& row : rows) {
    bool as_json = false;
    const Outcome got = run(row, as_json);
    const std::string where = std::string(file) + ":" + std::to_string(row.line) + " " + row.kind +
                              " " + nlohmann::json(row.input).dump();
    ASSERT_EQ(got.status, row.outcome) << where << "\n  got: " << got.text;
    if (got.status != "OK") {
      EXPECT_EQ(got.text, row.expected) << where;
    } else if (as_json) {
      // Numbers of plain values are shown in the reference's own notation; compare values.
      const auto expected = nlohmann::json::parse(row.expected, nullptr, false);
      if (!expected.is_discarded()) {
        EXPECT_EQ(nlohmann::json::parse(got.text), expected) << where;
      }
    } else {
      EXPECT_EQ(got.text, row.expected) << where;
    }
  }
}

TEST(ReaderTables, ReferenceGoldenRows) {
  check_table("golden.tsv");
}

TEST(ReaderTables, QuotedAndEdgeRows) {
  check_table("extra.tsv");
}

TEST(ReaderTables, MutatedInputRows) {
  check_table("mutations.tsv");
}

}  // namespace
}  // namespace ov
