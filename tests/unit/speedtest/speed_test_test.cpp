#include "speedtest/speed_test.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes/waits.h"
#include "unit/update/loopback_server.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::SilentServer;

// The time-out where a test is not about time: far above what any answer here takes, however
// busy the machine.
constexpr std::chrono::milliseconds kNoTimeLimit = testing::kPatience;

// An engine that answers "network" with one value and counts its calls.
struct FakeEngine {
  JsonResult answer = Json::object();
  int calls = 0;
  std::string last_operation;
  auto call() {
    return [this](const std::string& op, Json) -> JsonResult {
      ++calls;
      last_operation = op;
      return answer;
    };
  }
};

// A clock that gives the listed readings (in nanoseconds) in turn, then the last one forever.
MonotonicNow readings(std::vector<int64_t> ns) {
  auto left = std::make_shared<std::deque<int64_t>>(ns.begin(), ns.end());
  return [left] {
    int64_t v = left->front();
    if (left->size() > 1) left->pop_front();
    return std::chrono::nanoseconds(v);
  };
}

void serve_endpoint(const httplib::Request& req, httplib::Response& res, size_t download_bytes) {
  if (req.method == "POST") {
    res.set_content("stored", "text/plain");
  } else if (req.target.find("ping") != std::string::npos) {
    res.set_content("pong", "text/plain");
  } else {
    res.set_content(std::string(download_bytes, 'd'), "application/octet-stream");
  }
}

TEST(SpeedTest, SendsThreeRequestsWithTheirHeaders) {
  LoopbackServer server(
      [](const httplib::Request& req, httplib::Response& res) { serve_endpoint(req, res, 5000); });
  FakeEngine engine;
  engine.answer = Json{{"url", server.url("/net/test")}};
  auto result = run_speed_test({engine.call(), {}, kNoTimeLimit});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(engine.last_operation, "network");
  EXPECT_EQ(result.value().size(), 3u);
  for (const char* key : {"download", "latency", "upload"}) {
    EXPECT_TRUE(result.value()[key].is_number_float()) << key;
  }

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/net/test?ping");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/net/test");
  EXPECT_EQ(seen[1].header("Accept-Encoding"), "identity");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].target, "/net/test");
  EXPECT_EQ(seen[2].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen[2].header("Content-Length"), "1048576");
  EXPECT_FALSE(seen[2].has_header("Expect"));
  EXPECT_EQ(seen[2].body, std::string(1048576, 'Z'));
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Accept"), "*/*") << r.target;
    EXPECT_FALSE(r.has_header("User-Agent")) << r.target;
  }
  EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));
}

// Exact request heads: the ping suffix joined as text, and no header beyond the ones asked for.
TEST(SpeedTest, RequestHeadsAreExact) {
  testing::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  FakeEngine engine;
  engine.answer = Json{{"url", server.url("/t?a=1")}};
  auto result = run_speed_test({engine.call(), {}, kNoTimeLimit});
  ASSERT_TRUE(result.ok()) << result.error();
  auto heads = server.heads();
  ASSERT_EQ(heads.size(), 3u);
  const std::string host = "Host: " + server.url("").substr(7) + "\r\n";
  EXPECT_EQ(heads[0], "GET /t?a=1?ping HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n");
  EXPECT_EQ(heads[1],
            "GET /t?a=1 HTTP/1.1\r\n" + host + "Accept: */*\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_EQ(heads[2], "POST /t?a=1 HTTP/1.1\r\n" + host +
                          "Accept: */*\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: 1048576\r\n\r\n");
}

TEST(SpeedTest, EngineFailuresAndMissingEndpointSendNothing) {
  struct Case {
    JsonResult answer;
    std::string error;
  };
  const Case cases[] = {
      {fail("Quá thời gian chờ dịch vụ game."), "Quá thời gian chờ dịch vụ game."},
      {Json::object(), "Missing test endpoint"},
      {Json{{"url", nullptr}}, "Missing test endpoint"},
      {Json{{"url", 5}}, "Missing test endpoint"},
      {Json{{"url", Json::array({"http://127.0.0.1/"})}}, "Missing test endpoint"},
      {Json("http://127.0.0.1/"), "Missing test endpoint"},
      {Json{{"url", ""}}, "builder error"},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    engine.answer = c.answer;
    auto result = run_speed_test({engine.call(), {}, kNoTimeLimit});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(engine.calls, 1);
  }
}

TEST(SpeedTest, HttpFailuresEndTheWholeMeasurement) {
  struct Case {
    const char* name;
    int ping_status, download_status, upload_status;
    size_t requests;
    std::string error;  // "%" stands for the address of the failing request
  };
  const Case cases[] = {
      {"ping 404", 404, 200, 200, 1, "HTTP status client error (404 Not Found) for url (%?ping)"},
      {"download 503", 200, 503, 200, 2,
       "HTTP status server error (503 Service Unavailable) for url (%)"},
      {"upload 500", 200, 200, 500, 3,
       "HTTP status server error (500 Internal Server Error) for url (%)"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&c](const httplib::Request& req, httplib::Response& res) {
      serve_endpoint(req, res, 100);
      if (req.method == "POST") {
        res.status = c.upload_status;
      } else if (req.target.find("ping") != std::string::npos) {
        res.status = c.ping_status;
      } else {
        res.status = c.download_status;
      }
    });
    FakeEngine engine;
    std::string url = server.url("/t");
    engine.answer = Json{{"url", url}};
    auto result = run_speed_test({engine.call(), {}, kNoTimeLimit});
    ASSERT_FALSE(result.ok()) << c.name;
    std::string expected = c.error;
    expected.replace(expected.find('%'), 1, url);
    EXPECT_EQ(result.error(), expected) << c.name;
    EXPECT_EQ(server.seen().size(), c.requests) << c.name;
  }
}

TEST(SpeedTest, NoResponseHeadIsASendError) {
  SilentServer server;
  FakeEngine engine;
  engine.answer = Json{{"url", server.url("/t")}};
  auto result = run_speed_test({engine.call(), {}, 300ms});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + server.url("/t") + "?ping)");
}

TEST(SpeedTest, FiguresFollowTheMeasuredSpans) {
  struct Case {
    const char* name;
    size_t download_bytes;
    int download_status;
    std::vector<int64_t> clock;  // T0, after ping, T1, after download, T2, after upload
    Json expected;
  };
  const Case cases[] = {
      {"typical",
       5000000,
       200,
       {0, 42100000, 42100000, 2042100000, 3000000000, 3500000000},
       Json{{"download", 20.0}, {"latency", 42.1}, {"upload", 16.777216}}},
      {"no time passes",
       100,
       200,
       {7},
       Json{{"download", nullptr}, {"latency", 0.0}, {"upload", nullptr}}},
      {"empty body in no time",
       0,
       200,
       {7},
       Json{{"download", nullptr}, {"latency", 0.0}, {"upload", nullptr}}},
      {"redirect with empty body is final",
       0,
       302,
       {0, 1000000, 1000000, 2000000, 2000000, 3000000},
       Json{{"download", 0.0}, {"latency", 1.0}, {"upload", 8388.608}}},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&c](const httplib::Request& req, httplib::Response& res) {
      serve_endpoint(req, res, c.download_bytes);
      if (req.method == "GET" && req.target.find("ping") == std::string::npos) {
        res.status = c.download_status;
        if (c.download_status == 302) res.set_header("Location", "/elsewhere");
      }
    });
    FakeEngine engine;
    engine.answer = Json{{"url", server.url("/t")}};
    auto result = run_speed_test({engine.call(), readings(c.clock), kNoTimeLimit});
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    for (const char* key : {"download", "latency", "upload"}) {
      const Json& got = result.value()[key];
      const Json& want = c.expected[key];
      if (want.is_null()) {
        EXPECT_TRUE(got.is_null()) << c.name << " " << key << " " << got;
      } else {
        ASSERT_TRUE(got.is_number()) << c.name << " " << key;
        EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-9) << c.name << " " << key;
      }
    }
    EXPECT_EQ(server.seen().size(), 3u) << c.name;
    EXPECT_TRUE(server.seen().back().target.find("elsewhere") == std::string::npos);
  }
}

}  // namespace
}  // namespace ov
