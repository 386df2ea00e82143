#include <gtest/gtest.h>

#include "bridge_loop.h"
#include "manifest_rules.h"

namespace {

TEST(ManifestRules, SafePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"TheIsle/Content/a.pak", true},
      {"a", true},
      {"a..b/c", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/./b", false},
      {".", false},
      {"C:/x", false},
      {"a\\b", false},
      {"a/..", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ov::engine::is_safe_manifest_path(c.path), c.safe) << c.path;
}

TEST(ManifestRules, ManifestDocuments) {
  const std::string sha(64, 'A');
  struct Case {
    ov::Json doc;
    bool ok;
  };
  auto entry = [&](ov::Json path, ov::Json digest, ov::Json bytes) {
    return ov::Json{
        {"files", {{{"path", path}, {"sha256", digest}, {"bytes", bytes}, {"url", "http://h/f"}}}}};
  };
  const std::vector<Case> cases = {
      {entry("a/b", sha, 3), true},
      {entry("a/b", sha.substr(1), 3), false},
      {entry("a/b", std::string(63, 'a') + "g", 3), false},
      {entry("../b", sha, 3), false},
      {entry("a/b", sha, -1), false},
      {entry(5, sha, 3), false},
      {ov::Json{{"files", ov::Json::array()}}, false},
      {ov::Json::array(), false},
  };
  for (const auto& c : cases) {
    auto m = ov::engine::read_client_manifest(c.doc);
    EXPECT_EQ(m.ok(), c.ok) << c.doc.dump();
    if (m.ok()) {
      EXPECT_EQ(m->files[0].sha256, std::string(64, 'a'));
    }
  }
}

TEST(BridgeLoop, RequestNamesAndDeadlines) {
  EXPECT_EQ(ov::engine::request_id_of("123.request"), 123u);
  EXPECT_FALSE(ov::engine::request_id_of("123.requests"));
  EXPECT_FALSE(ov::engine::request_id_of(".request"));
  EXPECT_FALSE(ov::engine::request_id_of("12a.request"));
  EXPECT_FALSE(ov::engine::request_id_of("123.claimed"));
  // One spelling per id: "042" would claim the same "42.claimed" as "42".
  EXPECT_EQ(ov::engine::request_id_of("0.request"), 0u);
  EXPECT_FALSE(ov::engine::request_id_of("042.request"));
  EXPECT_FALSE(ov::engine::request_id_of("00.request"));
  EXPECT_FALSE(ov::engine::request_id_of("+42.request"));
  EXPECT_EQ(ov::engine::request_id_of("18446744073709551615.request"), UINT64_MAX);
  EXPECT_FALSE(ov::engine::request_id_of("18446744073709551616.request"));
  EXPECT_EQ(ov::engine::operation_deadline("install").count(), 3600);
  EXPECT_EQ(ov::engine::operation_deadline("launch").count(), 3600);
  EXPECT_EQ(ov::engine::operation_deadline("Launch").count(), 90);
}

}  // namespace
