/*
 * Tests ov::http's Client and fetch against an httplib server on loopback, started by the fixture
 * on a free port in its own thread. Each route stands for one behaviour: echoed request headers, a
 * redirect, failure statuses, uploads, answers that stall or stop short, and bodies far past any
 * limit. Stalling handlers block on a condition that TearDown releases, so only the client's own
 * time-out can end those requests. Cases compare the exact error text, status and body. For
 * oversized bodies they also compare how many bytes the server managed to send.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/http/http.h"
#include "fakes/waits.h"

namespace {

using namespace std::chrono_literals;

// A request with no headers or body. When sink is set, it receives the body parts in place of
// memory, and its return says whether to go on.
ov::http::Request make(std::string method, std::string address,
                       std::function<bool(std::string_view)> sink = nullptr) {
  ov::http::Request r;
  r.method = std::move(method);
  r.url = std::move(address);
  r.on_body = std::move(sink);
  return r;
}

// A client's bound on each of its waits where the test is not about time: far above what any
// answer here takes, however busy the machine.
constexpr std::chrono::milliseconds kNoTimeLimit = ov::testing::kPatience;

// A small loopback server with one route per behaviour under test.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server gives up on a client that reads nothing for this long: a client slowed by a
    // busy machine must not be cut off.
    server_.set_write_timeout(kNoTimeLimit);
    // Writes each request header as name=value on its own line, so a test sees exactly what the
    // client sent.
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out;
      for (const auto& [k, v] : req.headers) out += k + "=" + v + "\n";
      res.set_content(out, "text/plain");
    });
    // A 302 with a body, which the client is expected to return as the answer without following
    // Location.
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/echo");
      res.set_content("moved", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    // 599 has no standard reason phrase, and this shows in the expected text.
    server_.Get("/teapot",
                [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    // Answers with the received body's size and Content-Type, so an upload is checked without
    // echoing a megabyte back.
    server_.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()) + " " + req.get_header_value("Content-Type"),
                      "text/plain");
    });
    server_.Post("/broken",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // These wait until the test ends: only the client's time-out can end the request.
    server_.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
      wait_for_the_end();
      res.set_content("late", "text/plain");
    });
    server_.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
      // Announces ten bytes, sends five at once, then waits for the end and returns false: the
      // head and half the body arrive, and the rest never does.
      res.set_content_provider(10, "text/plain",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write("abcde", 5);
                                   return true;
                                 }
                                 wait_for_the_end();
                                 return false;
                               });
    });
    // Announces 100 bytes, sends 10 and stops, so the connection ends short of the announced
    // length.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write("0123456789", 10);
                                 return false;
                               });
    });
    // Oversized answers: endless unless the client stops reading; what was sent is counted.
    auto endless = [this](size_t offset, httplib::DataSink& sink) {
      // One shared 64 KiB block: every call sends the same bytes and only sent_ grows.
      static const std::string block(65536, 'x');
      // Stops on its own past 1 GiB, so even a client that reads without limit ends.
      if (offset > (size_t{1} << 30)) return false;
      // A refused write ends the provider, so sent_ counts only blocks the sink accepted.
      if (!sink.write(block.data(), block.size())) return false;
      sent_ += block.size();
      return true;
    };
    // Announces a 1 GiB length up front; the chunked route below gives no length at all.
    server_.Get("/huge-announced", [endless](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t{1} << 30, "application/json",
                               [endless](size_t offset, size_t, httplib::DataSink& sink) {
                                 return endless(offset, sink);
                               });
    });
    server_.Get("/huge-chunked", [endless](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", endless);
    });
    // A 404 whose page never ends, for the case where the status must win over the size.
    server_.Get("/huge-missing", [endless](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_chunked_content_provider("text/html", endless);
    });
    server_.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'b'), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Listens in its own thread; SetUp then waits until it runs, so no test connects too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    {
      // Releases stalled handlers before stopping; otherwise stop and join would wait until their
      // kPatience ran out.
      std::lock_guard lock(end_mutex_);
      ended_ = true;
    }
    end_.notify_all();
    server_.stop();
    thread_.join();
  }
  void wait_for_the_end() {
    std::unique_lock lock(end_mutex_);
    // Returns once ended_ is set, or after kPatience at the latest.
    end_.wait_for(lock, ov::testing::kPatience, [this] { return ended_; });
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Builds a client bounding each wait by timeout; the build is expected to succeed.
  ov::http::Client client(std::chrono::milliseconds timeout = kNoTimeLimit) {
    auto c = ov::http::Client::build({timeout});
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<uint64_t> sent_{0};
  std::mutex end_mutex_;
  std::condition_variable end_;
  bool ended_ = false;
};

TEST_F(HttpClientTest, SendsAcceptAnyAndNoUserAgent) {
  auto c = client();
  auto r = ov::http::fetch(c, make("GET", url("/echo")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->body.find("Accept=*/*\n"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("User-Agent"), std::string::npos) << r->body;
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpClientTest, RedirectIsTheFinalAnswer) {
  auto c = client();
  auto r = ov::http::fetch(c, make("GET", url("/redirect")));
  ASSERT_TRUE(r.ok()) << r.error();
  // Status 302 with the redirect's own body shows Location was not followed.
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "moved");
}

TEST_F(HttpClientTest, FailureTexts) {
  struct Case {
    std::string method, address, want;
    std::chrono::milliseconds timeout;
  };
  const std::string base = url("");
  // Status errors name the class, code, reason and URL. An address that cannot be built gives
  // "builder error", with the URL only when it parses (the ftp row). A failed connect or a head
  // time-out gives the sending text, and a body cut short or timed out gives the decoding text.
  const std::vector<Case> cases = {
      {"GET", url("/missing?ping"),
       "HTTP status client error (404 Not Found) for url (" + url("/missing?ping") + ")",
       kNoTimeLimit},
      {"GET", url("/teapot"),
       "HTTP status server error (599 <unknown status code>) for url (" + url("/teapot") + ")",
       kNoTimeLimit},
      {"POST", url("/broken"),
       "HTTP status server error (500 Internal Server Error) for url (" + url("/broken") + ")",
       kNoTimeLimit},
      {"GET", "", "builder error", kNoTimeLimit},
      {"GET", "not a url", "builder error", kNoTimeLimit},
      {"GET", "ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)", kNoTimeLimit},
      // Nothing listens on port 1 of loopback.
      {"GET", "http://127.0.0.1:1/x", "error sending request for url (http://127.0.0.1:1/x)",
       kNoTimeLimit},
      // The time-outs themselves. The head of /slow-body comes at once: a busy machine has
      // seconds to deliver it before its wait ends.
      {"GET", url("/slow-head"), "error sending request for url (" + url("/slow-head") + ")",
       200ms},
      {"GET", url("/slow-body"), "error decoding response body", 3s},
      {"GET", url("/cut"), "error decoding response body", kNoTimeLimit},
  };
  for (const auto& c : cases) {
    // A new client for each row, with that row's time-out.
    auto cl = client(c.timeout);
    auto r = ov::http::fetch(cl, make(c.method, c.address));
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.error(), c.want) << c.address;
  }
}

TEST_F(HttpClientTest, AddressIsNormalisedInTexts) {
  auto c = client();
  auto r = ov::http::fetch(
      c, make("GET", "http://127.0.0.1:" + std::to_string(port_) + "/missing?a=1?ping"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("HTTP status client error (", 0), 0u) << r.error();
  EXPECT_TRUE(r.error().ends_with(" for url (" + url("/missing?a=1?ping") + ")")) << r.error();
  // An address with no path gets "/" when normalised.
  auto bare = ov::http::normalize_url("http://127.0.0.1:" + std::to_string(port_));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value(), url("/"));
}

TEST_F(HttpClientTest, UploadsBodyAndCanStopAtTheHead) {
  auto c = client();
  auto req = make("POST", url("/upload"));
  req.headers = {{"Content-Type", "application/octet-stream"}};
  req.body = std::string(1048576, 'Z');
  // HeadOnly returns the status with an empty body. The full fetch that follows shows the server
  // received all 1048576 bytes and the header.
  auto r = c.send(req, ov::http::BodyMode::HeadOnly);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  auto full = ov::http::fetch(c, req);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->body, "1048576 application/octet-stream");
}

TEST_F(HttpClientTest, StreamsBodyToSinkAndSinkCanRefuse) {
  auto c = client();
  std::string got;
  auto r = ov::http::fetch(c, make("GET", url("/echo"), [&](std::string_view part) {
                             got.append(part);
                             return true;
                           }));
  ASSERT_TRUE(r.ok()) << r.error();
  // With a sink, the body goes only there: body stays empty while body_bytes counts what the sink
  // took.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->body_bytes, got.size());
  auto refused =
      ov::http::fetch(c, make("GET", url("/echo"), [](std::string_view) { return false; }));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error decoding response body");
}

}  // namespace

namespace {

// A body past the limit ends the transfer at once, whether its length was announced or not, and
// whether it goes to memory or to a sink: the server gets to send little more than the limit.
TEST_F(HttpClientTest, BodiesAreBoundedWhileReading) {
  constexpr uint64_t kLimit = 1 << 20;
  // Four runs: an announced or a chunked length, each read into memory and into a sink.
  for (const char* path : {"/huge-announced", "/huge-chunked"}) {
    for (bool to_sink : {false, true}) {
      SCOPED_TRACE(std::string(path) + (to_sink ? " to a sink" : " to memory"));
      // Reset per run, since sent_ keeps counting across the fixture.
      sent_ = 0;
      auto built = ov::http::Client::build({kNoTimeLimit, kLimit});
      ASSERT_TRUE(built.ok());
      uint64_t sunk = 0;
      auto req = make("GET", url(path));
      if (to_sink)
        req.on_body = [&](std::string_view part) {
          sunk += part.size();
          return true;
        };
      auto r = ov::http::fetch(built.value(), req);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                "response body too large for url (" + url(path) + "): more than 1048576 bytes");
      // The sink never receives more than the limit.
      EXPECT_LE(sunk, kLimit);
      // Socket buffers hold a few MiB at most; the server never gets near its gigabyte.
      EXPECT_LT(sent_.load(), uint64_t{64} << 20);
    }
  }
}

TEST_F(HttpClientTest, TheLimitIsInclusiveAndARequestMayNarrowIt) {
  auto c = client();
  auto exact = make("GET", url("/bytes?n=1000"));
  // A limit equal to the body's size passes and one byte more fails, so the bound is inclusive.
  exact.max_body_bytes = 1000;
  auto r = ov::http::fetch(c, exact);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body.size(), 1000u);
  auto over = make("GET", url("/bytes?n=1001"));
  over.max_body_bytes = 1000;
  auto refused = ov::http::fetch(c, over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "response body too large for url (" + url("/bytes?n=1001") + "): more than 1000 bytes");
  // The client's default bounds a caller that names no limit.
  sent_ = 0;
  // The request names no limit, so the client's kDefaultBodyLimit applies, with its text built by
  // body_too_large_error.
  auto unbounded = ov::http::fetch(c, make("GET", url("/huge-chunked")));
  ASSERT_FALSE(unbounded.ok());
  EXPECT_EQ(unbounded.error(),
            ov::http::body_too_large_error(ov::http::kDefaultBodyLimit, url("/huge-chunked")));
  // The server may run ahead of the client by its socket buffers, hence the 64 MiB margin above
  // the default.
  EXPECT_LT(sent_.load(), ov::http::kDefaultBodyLimit + (uint64_t{64} << 20));
}

TEST_F(HttpClientTest, AFailureStatusWithAHugePageIsTheStatusError) {
  // 4096 bytes, far below a 404 page that never ends; the status error is still expected over the
  // size error.
  auto built = ov::http::Client::build({kNoTimeLimit, 4096});
  ASSERT_TRUE(built.ok());
  auto r = ov::http::fetch(built.value(), make("GET", url("/huge-missing")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "HTTP status client error (404 Not Found) for url (" + url("/huge-missing") + ")");
}

}  // namespace
