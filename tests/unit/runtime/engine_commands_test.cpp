/*
 * Checks the server-status, probe, update-feed and pass-through engine commands against a
 * FakeEngine, whose call() gives each command an ov::EngineCall lambda that logs every operation
 * and answers from a per-operation table. Each test sets the answers, runs one command, and
 * compares the returned JSON with an expected string. It also compares the log of sent operations.
 * Expected strings list keys in sorted order because that is how the dumps come out. An operation
 * with no answer fails, which is how the tests model a failed engine call.
 */
#include <gtest/gtest.h>

#include <map>

#include "network/server_status.h"
#include "runtime/engine_call.h"

namespace {

using ov::Json;
using ov::JsonResult;

// A fake engine: answers per operation and a log of what was sent.
struct FakeEngine {
  std::map<std::string, JsonResult> answers;
  std::vector<std::string> sent;
  // The lambda captures this, so the FakeEngine must outlive every EngineCall it returns; answers
  // added after call() are still seen by that lambda.
  ov::EngineCall call() {
    return [this](const std::string& op, Json args) -> JsonResult {
      // Each entry is the operation plus its dumped arguments, e.g. install {"gamePath":""}, so
      // tests check both what was asked and with which arguments.
      sent.push_back(op + " " + args.dump());
      auto it = answers.find(op);
      // Lookup is by exact name, so any operation a test did not answer comes back as this
      // failure.
      return it == answers.end() ? JsonResult(ov::fail("Launcher operation failed")) : it->second;
    };
  }
};

TEST(ServerStatus, EntriesTable) {
  struct Case {
    std::string bootstrap;  // JSON text; "null" for a failed call
    std::string want;       // the vanilla status
  };
  // Only a state of exactly "online" is reachable; "Online", a trailing space or a number is
  // unreachable. A null, misnamed or misplaced entry (wrong key case, array servers, non-object
  // root) is unknown. Fields that are present are copied as they are, even a non-number online.
  const std::vector<Case> cases = {
      {R"({"servers":{"vanilla":{"state":"online","online":12,"maxPlayers":100,"name":"V"}}})",
       R"({"latency":null,"maxPlayers":100,"name":"V","online":12,"status":"reachable"})"},
      {R"({"servers":{"vanilla":{"state":"Online"}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unreachable"})"},
      {R"({"servers":{"vanilla":{"state":"online "}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unreachable"})"},
      {R"({"servers":{"vanilla":{"state":1,"online":"many"}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":"many","status":"unreachable"})"},
      {R"({"servers":{"vanilla":{}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unreachable"})"},
      {R"({"servers":{"vanilla":"online"}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unreachable"})"},
      {R"({"servers":{"vanilla":null}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})"},
      {R"({"servers":{"Vanilla":{"state":"online"}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})"},
      {R"({"Servers":{"vanilla":{"state":"online"}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})"},
      {R"({"servers":[{"state":"online"}]})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})"},
      {R"("text")",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})"},
      {"null",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})"},
      {R"({"servers":{"vanilla":{"state":"online","online":{"now":1}}}})",
       R"({"latency":null,"maxPlayers":null,"name":null,"online":{"now":1},"status":"reachable"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::build_server_status(Json::parse(c.bootstrap), "vanilla").dump(), c.want)
        << c.bootstrap;
  }
}

TEST(ProbeServers, EngineOutcomesBecomeStatuses) {
  struct Case {
    std::optional<std::string> bootstrap, website;  // nullopt = the call fails
    std::string want;
  };
  const std::string unknown =
      R"({"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"unknown"})";
  // The api status follows the bootstrap call and the launcher status follows the website call; a
  // successful website answer, even null or with extra keys, is passed through as website.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt,
       R"({"api":{"status":"unreachable"},"launcher":{"status":"unreachable"},"modded":)" +
           unknown + R"(,"vanilla":)" + unknown + R"(,"website":{"status":"unreachable"}})"},
      {"null", "null",
       R"({"api":{"status":"reachable"},"launcher":{"status":"reachable"},"modded":)" + unknown +
           R"(,"vanilla":)" + unknown + R"(,"website":null})"},
      {R"({"servers":{"modded":{"state":"online"}}})", std::nullopt,
       R"({"api":{"status":"reachable"},"launcher":{"status":"unreachable"},"modded":{"latency":null,"maxPlayers":null,"name":null,"online":null,"status":"reachable"},"vanilla":)" +
           unknown + R"(,"website":{"status":"unreachable"}})"},
      {std::nullopt, R"({"status":"reachable","z":1})",
       R"({"api":{"status":"unreachable"},"launcher":{"status":"reachable"},"modded":)" + unknown +
           R"(,"vanilla":)" + unknown + R"(,"website":{"status":"reachable","z":1}})"},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    if (c.bootstrap) engine.answers.emplace("bootstrap", Json::parse(*c.bootstrap));
    if (c.website) engine.answers.emplace("website", Json::parse(*c.website));
    EXPECT_EQ(ov::probe_servers_with(engine.call()).dump(), c.want);
    // Both operations go out, in this order and with empty arguments, whatever either answer is.
    EXPECT_EQ(engine.sent, (std::vector<std::string>{"bootstrap {}", "website {}"}));
  }
}

TEST(CheckUpdates, OnlyTheTwoFeedsReachTheEngine) {
  struct Case {
    std::string kind;
    bool sent;
  };
  // Feed names match exactly, so a different case or a trailing space counts as unknown.
  for (const auto& c : std::vector<Case>{{"news", true},
                                         {"update", true},
                                         {"News", false},
                                         {"update ", false},
                                         {"", false},
                                         {"info", false}}) {
    FakeEngine engine;
    engine.answers.emplace(c.kind, Json{{"b", 1}, {"a", 2}});
    auto r = ov::check_updates_with(engine.call(), c.kind);
    if (c.sent) {
      ASSERT_TRUE(r.ok());
      // The engine's answer returns unchanged; keys dump sorted, so {b:1,a:2} prints as a before
      // b.
      EXPECT_EQ(r.value().dump(), R"({"a":2,"b":1})");
      EXPECT_EQ(engine.sent, std::vector<std::string>{c.kind + " {}"});
    } else {
      ASSERT_FALSE(r.ok());
      // A rejected feed fails before the engine is called, which the empty log below confirms.
      EXPECT_EQ(r.error(), "Unknown feed");
      EXPECT_TRUE(engine.sent.empty());
    }
  }
}

TEST(EngineCommands, PassThroughValuesAndTexts) {
  FakeEngine engine;
  engine.answers.emplace("install", JsonResult(ov::fail("Disk full")));
  // An empty game path is still sent as {"gamePath":""}, and the engine's own error text comes
  // back unchanged.
  auto install = ov::install_client_with(engine.call(), "");
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error(), "Disk full");
  // A null answer counts as success and reaches the caller as a null value.
  engine.answers.emplace("info", Json());
  auto info = ov::runtime_info_with(engine.call());
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value().is_null());
  EXPECT_EQ(engine.sent, (std::vector<std::string>{R"(install {"gamePath":""})", "info {}"}));
}

}  // namespace
