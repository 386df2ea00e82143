#include "update/capped_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/http/http.h"
#include "unit/update/loopback_server.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// One piece of a scheduled answer, due `gap` after the one before it.
struct Piece {
  std::chrono::milliseconds gap;
  size_t bytes;
};

// Sends each piece once the download's clock has reached its time. That clock moves forward
// only when the download looks at it, a fixed step each look, and only while the server waits
// for a later piece: the server never runs ahead of what the download has seen nor falls
// behind it however busy the machine is, and minutes pass in a moment.
struct ScheduledServer {
  std::chrono::milliseconds step;
  std::atomic<int64_t> ms{0};
  std::atomic<bool> client_gone{false};
  std::atomic<size_t> sent{0};
  std::atomic<int64_t> waiting_for{-1};  // the time of the piece the server waits for
  std::atomic<int64_t> piece_sent_ms[1024] = {};
  std::function<Piece(size_t)> schedule;
  size_t count;
  size_t total = 0;
  LoopbackServer server;

  ScheduledServer(std::function<Piece(size_t)> pieces, size_t n,
                  std::chrono::milliseconds clock_step = 2s)
      : step(clock_step),
        schedule(std::move(pieces)),
        count(n),
        server([this](const httplib::Request&, httplib::Response& res) {
          res.set_content_provider(
              total, "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
                size_t index = 0;
                int64_t due = 0;
                for (size_t at = 0; at <= offset && index < count; ++index) {
                  due += schedule(index).gap.count();
                  if (at + schedule(index).bytes > offset) break;
                  at += schedule(index).bytes;
                }
                waiting_for = due;
                while (ms.load() < due && !client_gone) std::this_thread::sleep_for(1ms);
                waiting_for = -1;
                if (client_gone) return false;
                std::string piece(schedule(index).bytes, static_cast<char>('a' + index % 26));
                if (!sink.write(piece.data(), piece.size())) return false;
                sent += piece.size();
                if (index < std::size(piece_sent_ms)) piece_sent_ms[index] = ms.load();
                return true;
              });
        }) {
    for (size_t i = 0; i < count; ++i) total += schedule(i).bytes;
  }

  Result<std::string> download() {
    auto clock = [this] {
      if (waiting_for.load() > ms.load()) ms += step.count();
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
    };
    auto body = download_capped(server.url("/launcher.zip"), {30s, total + 1, clock});
    client_gone = true;
    return body;
  }
  std::chrono::milliseconds now() const { return std::chrono::milliseconds(ms.load()); }
};

TEST(CappedDownload, ASlowLinkThatKeepsMovingFinishes) {
  // 40 pieces of 32 KiB, 20 s apart: 800 s in all, far past the 600 s that once bounded the
  // whole body, while no wait for a byte comes near the 30 s limit and the speed stays over
  // the floor.
  ScheduledServer paced([](size_t) { return Piece{20s, 32768}; }, 40, 10s);
  auto body = paced.download();
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value().size(), paced.total);
  EXPECT_GE(paced.now(), 800s);
}

TEST(CappedDownload, AStallEndsTheDownloadWithTheBodyError) {
  // Three pieces a second apart, then nothing: the fourth is due in an hour.
  ScheduledServer paced([](size_t i) { return Piece{i < 3 ? 1000ms : 3600000ms, 4096}; }, 10);
  auto body = paced.download();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), http::body_error());
  EXPECT_EQ(paced.sent.load(), 4096u * 3);
  // It gave up once 30 s had passed without a byte, not sooner: the last bytes count as come
  // when the look after them was taken (each look at this clock may move it a step).
  EXPECT_GE(paced.now(), 3s + 30s);
  EXPECT_LE(paced.now(), 3s + 30s + 3 * paced.step);
}

// Besides the stall, the download ends when far less arrives than any usable link brings: under
// 1 KiB/s on average over a minute. A slow link that works finishes however long it takes.
TEST(CappedDownload, ATrickleEndsWhileASlowLinkFinishes) {
  struct Case {
    const char* name;
    std::function<Piece(size_t)> schedule;
    size_t count;
    bool finishes;
    size_t fast_pieces = 0;  // the trickle begins after these
  };
  const Case cases[] = {
      {"20 KB/s for two minutes",
       [](size_t) {
         return Piece{200ms, 4096};
       },
       600, true},
      {"1.5 KiB/s, just over the floor, for two minutes",
       [](size_t) {
         return Piece{1s, 1536};
       },
       120, true},
      {"a byte every 25 s: never 30 s without one",
       [](size_t) {
         return Piece{25s, 1};
       },
       40, false},
      {"half the floor",
       [](size_t) {
         return Piece{1s, 512};
       },
       240, false},
      {"fast at first, then a trickle",
       [](size_t i) {
         return i < 20 ? Piece{100ms, 4096} : Piece{20s, 16};
       },
       80, false, 20},
  };
  for (const auto& c : cases) {
    ScheduledServer server(c.schedule, c.count);
    auto body = server.download();
    const auto ended_at = server.now();
    if (c.finishes) {
      ASSERT_TRUE(body.ok()) << c.name << ": " << body.error();
      EXPECT_EQ(body.value().size(), server.total) << c.name;
      EXPECT_GE(ended_at, 110s) << c.name;
    } else {
      ASSERT_FALSE(body.ok()) << c.name;
      EXPECT_EQ(body.error(), http::body_error()) << c.name;
      EXPECT_LT(server.sent.load(), server.total) << c.name;
      // The window comes back about a minute into the trickle, not sooner.
      const std::chrono::milliseconds trickle_from(
          c.fast_pieces == 0 ? 0 : server.piece_sent_ms[c.fast_pieces - 1].load());
      EXPECT_GE(ended_at - trickle_from, 60s) << c.name << ": " << ended_at.count();
      EXPECT_LE(ended_at - trickle_from, 75s) << c.name << ": " << ended_at.count();
    }
  }
}

}  // namespace
}  // namespace ov
