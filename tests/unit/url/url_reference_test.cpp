// Compares the parser with the WHATWG URL parser built into Node, URL by URL.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "core/url/url.h"
#include "fakes/platform/temp_files.h"

extern char** environ;

namespace ov {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

using testing::TempDir;

Json read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Json::parse(in);
}

// What Node reports for each input: {"ok":false} or the URL's parts as its URL object shows them.
std::optional<Json> node_parse_all(const Json& inputs, std::string& why) {
  auto node = find_on_path("node");
  if (!node) {
    why = "node is not on PATH";
    return std::nullopt;
  }
  TempDir dir;
  const fs::path in = dir.path() / "in.json", out = dir.path() / "out.json";
  std::ofstream(in, std::ios::binary) << inputs.dump();
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/unit/url/reference.js";
  std::vector<std::string> args = {*node, script, in.string(), out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, node->c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    why = "node did not start";
    return std::nullopt;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "node failed";
    return std::nullopt;
  }
  return read_json(out);
}

Json describe(const Result<Url>& url) {
  if (!url.ok()) return Json{{"ok", false}};
  const Url& u = *url;
  return Json{
      {"ok", true},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"hostname", u.host},
      {"port", u.port ? std::to_string(*u.port) : ""},
      {"pathname", u.path},
      {"search", u.query.empty() ? "" : "?" + u.query},
      {"hash", u.fragment.empty() ? "" : "#" + u.fragment},
      {"href", u.href()},
  };
}

// Which parts are compared; `skip` leaves out inputs the reference cannot judge.
struct Comparison {
  std::vector<std::string> keys;  // empty: every part, href included
  bool (*skip)(const Result<Url>& ours, const Json& node) = nullptr;
};

void expect_same_as_node(const Json& inputs, const Comparison& how = {}) {
  std::string why;
  auto reference = node_parse_all(inputs, why);
  ASSERT_TRUE(reference.has_value()) << why;
  ASSERT_EQ(reference->size(), inputs.size());
  int differing = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string input = inputs[i].get<std::string>();
    auto url = parse_url(input);
    const Json& node = (*reference)[i];
    if (how.skip != nullptr && how.skip(url, node)) continue;
    Json mine = describe(url);
    Json theirs = node;
    if (!how.keys.empty() && mine["ok"] == true && theirs["ok"] == true) {
      Json a, b;
      for (const auto& key : how.keys) {
        a[key] = mine[key];
        b[key] = theirs[key];
      }
      mine = a;
      theirs = b;
    }
    if (mine != theirs) {
      ++differing;
      ADD_FAILURE() << "input " << Json(input).dump() << "\n  ours " << mine.dump()
                    << (url.ok() ? "" : " (" + url.error() + ")") << "\n  node " << theirs.dump();
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST(ParseUrlAgainstNode, CorpusAgrees) {
  Json corpus = read_json(fs::path(OV_SOURCE_DIR) / "tests/unit/url/corpus.json");
  ASSERT_GE(corpus.size(), 200u);
  expect_same_as_node(corpus);
}

// Seeded mutations of the corpus's ASCII links, judged by the same reference on every part but
// the path (Node 20's parser leaves some ".." segments in place). Hosts that need IDNA are left
// out: the domain library follows IDNA2008, which refuses some symbols and punctuation that
// browsers accept in non-ASCII labels, and the corpus covers IDNA.
TEST(ParseUrlAgainstNode, AsciiMutationsAgree) {
  Json corpus = read_json(fs::path(OV_SOURCE_DIR) / "tests/unit/url/corpus.json");
  std::vector<std::string> seeds;
  for (const auto& entry : corpus) {
    std::string s = entry.get<std::string>();
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) seeds.push_back(s);
  }
  const std::string alphabet = "/\\:@?#[].%-_+ \t0123456789abcdefxXAZ'\"<>^|`{}";
  std::mt19937 rng(1213);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Json inputs = Json::array();
  for (int i = 0; i < 4000; ++i) {
    std::string s = seeds[pick(seeds.size())];
    for (size_t edits = 1 + pick(3); edits > 0; --edits) {
      size_t at = pick(s.size() + 1);
      if (pick(2) == 0 || at == s.size())
        s.insert(at, 1, alphabet[pick(alphabet.size())]);
      else
        s.erase(at, 1 + pick(2));
    }
    inputs.push_back(s);
  }
  Comparison how;
  how.keys = {"protocol", "username", "password", "hostname", "port", "search", "hash"};
  how.skip = [](const Result<Url>& ours, const Json& node) {
    return (!ours.ok() && ours.error() == url_error::kIdna) ||
           node.value("hostname", "").find("xn--") != std::string::npos;
  };
  expect_same_as_node(inputs, how);
}

}  // namespace
}  // namespace ov
