#include "update/capped_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/http/http.h"
#include "unit/update/loopback_server.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// The download's clock, moved by the server as it sends: virtual time passes only while the
// server lets it, so the test sees minutes go by in a moment, and never a stall that the
// machine's own pauses made.
struct ServerClock {
  std::atomic<int64_t> ms{0};
  SteadyClock function() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms)); };
  }
  void advance(std::chrono::milliseconds by) { ms += by.count(); }
};

constexpr size_t kPiece = 4096;
constexpr size_t kPieces = 40;

// Sends kPieces pieces, the clock moved forward by `gap` before each one; then, when `stall` is
// set, keeps moving the clock without sending a byte more until the client has gone.
struct PacedServer {
  ServerClock clock;
  std::atomic<bool> client_gone{false};
  std::atomic<size_t> sent{0};
  LoopbackServer server;

  PacedServer(std::chrono::milliseconds gap, size_t stall_after)
      : server([this, gap, stall_after](const httplib::Request&, httplib::Response& res) {
          res.set_content_provider(
              kPiece * kPieces, "application/zip",
              [this, gap, stall_after](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= stall_after) {
                  for (int i = 0; i < 20000 && !client_gone; ++i) {
                    clock.advance(1s);
                    std::this_thread::sleep_for(1ms);
                  }
                  return false;
                }
                clock.advance(gap);
                std::string piece(kPiece, static_cast<char>('a' + offset / kPiece % 26));
                if (!sink.write(piece.data(), piece.size())) return false;
                sent += piece.size();
                return true;
              });
        }) {}

  Result<std::string> download(std::chrono::milliseconds stall_limit) {
    auto body = download_capped(server.url("/launcher.zip"),
                                {stall_limit, kPiece * kPieces + 1, clock.function()});
    client_gone = true;
    return body;
  }
};

TEST(CappedDownload, ASlowLinkThatKeepsMovingFinishes) {
  // 40 pieces, 20 s apart: 800 s in all, far past the 600 s that once bounded the whole body,
  // while no wait for a byte comes near the 30 s limit.
  PacedServer paced(20s, SIZE_MAX);
  auto body = paced.download(30s);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value().size(), kPiece * kPieces);
  EXPECT_GE(paced.clock.ms.load(), 800'000);
}

TEST(CappedDownload, AStallEndsTheDownloadWithTheBodyError) {
  PacedServer paced(1s, kPiece * 3);
  auto body = paced.download(30s);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), http::body_error());
  EXPECT_EQ(paced.sent.load(), kPiece * 3);
  // It gave up once 30 s had passed without a byte, not sooner.
  EXPECT_GE(paced.clock.ms.load(), 3'000 + 30'000);
}

}  // namespace
}  // namespace ov
