// Watches the X screen for the window benchmarks, with millisecond resolution.
//
//   window_probe start LEFT,TOP,WIDTH,HEIGHT [--ms N] [--frames DIR] [--text L,T,W,H]... --
//       PROGRAM [ARGS...]
//     starts PROGRAM and films the region (its window) from the program's start, a frame every
//     25 ms for N ms (default 8000), then prints its pid and:
//       first_paint_ms   the first frame in which the page shows: at least 1 % of the region is
//                        neither the window's background #001019 nor the empty screen;
//       complete_ms      the first frame from which every later frame stays within a small
//                        tolerance of the last one: at most 0.5 % of the 4x4-pixel blocks off by
//                        more than 12 of 255, leaving out the blocks that animate (see below);
//       first_detail_pct the share of the last frame's fine detail (text, edges: 8x8-pixel
//                        blocks with a strong brightness spread) that the first painted frame
//                        already shows, even faded or a few pixels lower as an entrance leaves
//                        it: text hidden while it waits for its font is missing there;
//       first_text_pct   the same within the rectangles given with --text L,T,W,H (relative to
//                        the region, repeated): where the first screen's text stands;
//       moving_pct       the share of blocks left out as animated;
//       unsettled 1      printed when the window still changed in the film's last second.
//     The program keeps running. With --frames, DIR receives the frames from just before the first
//     paint to just after complete at a quarter of their size (f-<ms>.ppm), and the first painted
//     and the last frame at full size.
//   window_probe hold-focus
//     maps a small window of its own and gives it the keyboard focus, so that every other
//     window is unfocused, until it is ended.
//   window_probe switch X,Y LEFT,TOP,WIDTH,HEIGHT
//     clicks at X,Y and follows the region until it has settled. Prints when the new picture was
//     first shown (the first frame that has left the old picture and is nearer the new one, a
//     fade-in just begun), first drawn (its layout recognisable, a fade-in may still run), when
//     it was complete, and
//     how many frames in between showed neither the old nor the new picture: blank or
//     half-drawn content.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool parse_ints(const char* text, int* out, int n) {
  std::string s(text);
  for (char& c : s) {
    if (c == ',') c = ' ';
  }
  const char* p = s.c_str();
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    out[i] = static_cast<int>(v);
    p = end;
  }
  return true;
}

// A film of the region from the program's start. Each frame is kept as 4x4-pixel block means
// (brightness, and colour for the quarter-size picture) and 8x8-pixel block spreads (detail).
struct Film {
  int w = 0, h = 0;                               // region size in pixels
  int cw = 0, ch = 0;                             // 4x4 blocks
  int dw = 0, dh = 0;                             // 8x8 blocks
  std::vector<double> ms;                         // frame times from the start
  std::vector<std::vector<std::uint8_t>> cells;   // brightness per 4x4 block
  std::vector<std::vector<std::uint8_t>> detail;  // brightness spread per 8x8 block
  std::vector<std::vector<std::uint8_t>> thumbs;  // RGB per 4x4 block, when frames are kept
};

// Grabs the region through shared memory where the server offers it (a full window in a few
// milliseconds), else through the ordinary request.
class Grabber {
 public:
  Grabber(Display* d, const int* r) : d_(d), x_(r[0]), y_(r[1]), w_(r[2]), h_(r[3]) {
    int screen = DefaultScreen(d);
    if (XShmQueryExtension(d)) {
      img_ = XShmCreateImage(d, DefaultVisual(d, screen),
                             static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, nullptr,
                             &shm_, static_cast<unsigned>(w_), static_cast<unsigned>(h_));
    }
    if (img_ != nullptr) {
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line * img_->height),
                          IPC_CREAT | 0600);
      void* addr = shm_.shmid >= 0 ? shmat(shm_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (addr != reinterpret_cast<void*>(-1)) {
        shm_.shmaddr = img_->data = static_cast<char*>(addr);
        shm_.readOnly = False;
        XShmAttach(d, &shm_);
        XSync(d, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        attached_ = true;
      } else {
        XDestroyImage(img_);
        img_ = nullptr;
      }
    }
  }
  ~Grabber() {
    if (attached_) {
      XShmDetach(d_, &shm_);
      XDestroyImage(img_);
      shmdt(shm_.shmaddr);
    } else if (img_ != nullptr) {
      XDestroyImage(img_);
    }
  }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  bool grab() {
    Window root = DefaultRootWindow(d_);
    if (attached_) return XShmGetImage(d_, root, img_, x_, y_, AllPlanes) != 0;
    if (img_ != nullptr) XDestroyImage(img_);
    img_ = XGetImage(d_, root, x_, y_, static_cast<unsigned>(w_), static_cast<unsigned>(h_),
                     AllPlanes, ZPixmap);
    return img_ != nullptr;
  }

  // Red, green and blue of one pixel of the last grab.
  void rgb(int x, int y, int* out) const {
    unsigned long p;
    if (img_->bits_per_pixel == 32 && img_->red_mask == 0xff0000 && img_->blue_mask == 0xff) {
      std::uint32_t v;
      std::memcpy(&v, img_->data + y * img_->bytes_per_line + x * 4, 4);
      p = v;
    } else {
      p = XGetPixel(img_, x, y);
    }
    out[0] = static_cast<int>((p >> 16) & 0xff);
    out[1] = static_cast<int>((p >> 8) & 0xff);
    out[2] = static_cast<int>(p & 0xff);
  }

 private:
  Display* d_;
  int x_, y_, w_, h_;
  XImage* img_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
};

void write_ppm(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
}

std::vector<std::uint8_t> full_picture(const Grabber& g, int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(w * h * 3));
  int px[3];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      g.rgb(x, y, px);
      for (int c = 0; c < 3; ++c)
        rgb[static_cast<size_t>((y * w + x) * 3 + c)] = static_cast<std::uint8_t>(px[c]);
    }
  }
  return rgb;
}

// Reduces the last grab to the film's block values and appends them.
void add_frame(Film& film, const Grabber& g, double ms, bool thumbs) {
  std::vector<std::uint8_t> cells(static_cast<size_t>(film.cw * film.ch));
  std::vector<std::uint8_t> thumb(thumbs ? cells.size() * 3 : 0);
  std::vector<double> sum(static_cast<size_t>(film.dw * film.dh)), sq(sum.size());
  int px[3];
  for (int cy = 0; cy < film.ch; ++cy) {
    for (int cx = 0; cx < film.cw; ++cx) {
      int rgb[3] = {0, 0, 0};
      for (int y = cy * 4; y < cy * 4 + 4; ++y) {
        for (int x = cx * 4; x < cx * 4 + 4; ++x) {
          g.rgb(x, y, px);
          for (int c = 0; c < 3; ++c) rgb[c] += px[c];
          double v = (px[0] + px[1] + px[2]) / 3.0;
          size_t di = static_cast<size_t>((y / 8) * film.dw + x / 8);
          if (x / 8 < film.dw && y / 8 < film.dh) {
            sum[di] += v;
            sq[di] += v * v;
          }
        }
      }
      size_t i = static_cast<size_t>(cy * film.cw + cx);
      cells[i] = static_cast<std::uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 48);
      if (thumbs) {
        for (int c = 0; c < 3; ++c)
          thumb[i * 3 + static_cast<size_t>(c)] = static_cast<std::uint8_t>(rgb[c] / 16);
      }
    }
  }
  std::vector<std::uint8_t> detail(sum.size());
  for (size_t i = 0; i < sum.size(); ++i) {
    double mean = sum[i] / 64, var = sq[i] / 64 - mean * mean;
    detail[i] = static_cast<std::uint8_t>(std::min(255.0, std::sqrt(std::max(0.0, var))));
  }
  film.ms.push_back(ms);
  film.cells.push_back(std::move(cells));
  film.detail.push_back(std::move(detail));
  if (thumbs) film.thumbs.push_back(std::move(thumb));
}

// The page shows once 1 % of the blocks are neither the window's background nor the empty screen.
bool painted(const std::vector<std::uint8_t>& cells) {
  constexpr int kBackground = (0x00 + 0x10 + 0x19) / 3;
  size_t page = 0;
  for (std::uint8_t v : cells) {
    if (std::abs(v - kBackground) > 6 && v > 6) ++page;
  }
  return page * 100 >= cells.size();
}

int start(Display* d, int argc, char** argv) {
  int region[4];
  if (argc < 3 || !parse_ints(argv[2], region, 4)) return 2;
  double film_ms = 8000;
  std::string frames_dir;
  std::vector<std::array<int, 4>> text_rects;
  int i = 3;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
      film_ms = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
      std::array<int, 4> r;
      if (!parse_ints(argv[++i], r.data(), 4)) return 2;
      text_rects.push_back(r);
    } else {
      return 2;
    }
  }
  if (i + 1 >= argc) return 2;
  constexpr double kStepMs = 25, kTailMs = 1000;
  constexpr int kOff = 12;              // a block is off when its brightness differs by more
  constexpr double kTolerance = 0.005;  // share of off blocks a settled frame may have
  constexpr int kStrongDetail = 16, kWeakDetail = 5;
  bool keep = !frames_dir.empty();

  Film film;
  film.w = region[2];
  film.h = region[3];
  film.cw = film.w / 4;
  film.ch = film.h / 4;
  film.dw = film.w / 8;
  film.dh = film.h / 8;
  Grabber grabber(d, region);
  std::vector<std::uint8_t> first_full, last_full;
  int first = -1;

  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execvp(argv[i + 1], argv + i + 1);
    _exit(127);
  }
  std::printf("pid %d\n", static_cast<int>(pid));
  std::fflush(stdout);
  for (int k = 0;; ++k) {
    double due = k * kStepMs;
    if (due > film_ms) break;
    double now = ms_since(t0);
    if (now < due)
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(due - now));
    double at = ms_since(t0);
    if (!grabber.grab()) continue;
    add_frame(film, grabber, at, keep);
    if (first < 0 && painted(film.cells.back())) {
      first = static_cast<int>(film.ms.size()) - 1;
      if (keep) first_full = full_picture(grabber, film.w, film.h);
    }
  }
  if (film.ms.empty() || first < 0) {
    std::printf("first_paint_ms timeout\n");
    return 1;
  }
  if (keep) last_full = full_picture(grabber, film.w, film.h);
  const size_t n = film.ms.size();
  const std::vector<std::uint8_t>& last = film.cells.back();

  // Ambient effects are left out: a block moves when it still changes in the film's last
  // second, or when, from the first paint on, it leaves the last frame's look after having
  // reached it (a sweep crossing, a particle passing, the fog drifting). A block that is drawn
  // late (text waiting for its font, an answer arriving, an entrance fading in) reaches the last
  // frame's look once and stays. One block of margin around each, for what moves between grabs.
  std::vector<bool> moved(last.size(), false);
  std::vector<std::uint8_t> lo(last), hi(last);
  std::vector<bool> reached(last.size(), false);
  for (size_t f = static_cast<size_t>(first); f < n; ++f) {
    bool tail = film.ms[f] >= film.ms.back() - kTailMs;
    for (size_t c = 0; c < last.size(); ++c) {
      std::uint8_t v = film.cells[f][c];
      bool off = std::abs(v - last[c]) > kOff;
      if (off && reached[c]) moved[c] = true;
      if (!off) reached[c] = true;
      if (tail) {
        lo[c] = std::min(lo[c], v);
        hi[c] = std::max(hi[c], v);
      }
    }
  }
  std::vector<bool> moving(last.size(), false);
  for (int cy = 0; cy < film.ch; ++cy) {
    for (int cx = 0; cx < film.cw; ++cx) {
      size_t c = static_cast<size_t>(cy * film.cw + cx);
      if (!moved[c] && hi[c] - lo[c] <= kOff) continue;
      for (int y = std::max(0, cy - 1); y <= std::min(film.ch - 1, cy + 1); ++y) {
        for (int x = std::max(0, cx - 1); x <= std::min(film.cw - 1, cx + 1); ++x) {
          moving[static_cast<size_t>(y * film.cw + x)] = true;
        }
      }
    }
  }
  size_t still = static_cast<size_t>(std::count(moving.begin(), moving.end(), false));
  auto off_share = [&](size_t f) {
    size_t off = 0;
    for (size_t c = 0; c < last.size(); ++c) {
      if (!moving[c] && std::abs(film.cells[f][c] - last[c]) > kOff) ++off;
    }
    return still == 0 ? 0.0 : static_cast<double>(off) / static_cast<double>(still);
  };
  size_t complete = n - 1;
  while (complete > static_cast<size_t>(first) && off_share(complete - 1) <= kTolerance) {
    --complete;
  }

  // Detail of the last frame that the first painted frame shows: a block counts when it or a
  // block above or below it (an entrance moves the content a few pixels) has some spread.
  // Blocks where anything moves are left out; `inside` picks blocks by their centre.
  const std::vector<std::uint8_t>& end_detail = film.detail.back();
  const std::vector<std::uint8_t>& first_detail = film.detail[static_cast<size_t>(first)];
  auto detail_shown = [&](auto inside) {
    size_t strong = 0, shown = 0;
    for (int y = 0; y < film.dh; ++y) {
      for (int x = 0; x < film.dw; ++x) {
        size_t c = static_cast<size_t>(y * film.dw + x);
        bool moves = false;
        for (int sy = 0; sy < 2; ++sy) {
          for (int sx = 0; sx < 2; ++sx) {
            moves = moves || moving[static_cast<size_t>((y * 2 + sy) * film.cw + x * 2 + sx)];
          }
        }
        if (moves || end_detail[c] < kStrongDetail || !inside(x * 8 + 4, y * 8 + 4)) continue;
        ++strong;
        for (int dy = -1; dy <= 1; ++dy) {
          int yy = y + dy;
          if (yy >= 0 && yy < film.dh &&
              first_detail[static_cast<size_t>(yy * film.dw + x)] >= kWeakDetail) {
            ++shown;
            break;
          }
        }
      }
    }
    return strong == 0 ? 100.0 : 100.0 * static_cast<double>(shown) / static_cast<double>(strong);
  };
  double detail_pct = detail_shown([](int, int) { return true; });
  double text_pct = detail_shown([&](int x, int y) {
    for (const auto& r : text_rects) {
      if (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]) return true;
    }
    return false;
  });

  if (std::getenv("WINDOW_PROBE_TRACE") != nullptr) {
    for (size_t f = 0; f < n; ++f) {
      std::fprintf(stderr, "%6.0f ms  off %.3f %%%s%s\n", film.ms[f], 100 * off_share(f),
                   static_cast<int>(f) == first ? "  first paint" : "",
                   f == complete ? "  complete" : "");
    }
  }
  if (keep) {
    // The filmstrip: from just before the first paint to just after the window is complete.
    size_t from = static_cast<size_t>(std::max(0, first - 2)), to = std::min(n, complete + 3);
    for (size_t f = from; f < to && f < from + 80; ++f) {
      char name[64];
      std::snprintf(name, sizeof name, "/f-%05.0f.ppm", film.ms[f]);
      write_ppm(frames_dir + name, film.cw, film.ch, film.thumbs[f]);
    }
    write_ppm(frames_dir + "/first-paint.ppm", film.w, film.h, first_full);
    write_ppm(frames_dir + "/last.ppm", film.w, film.h, last_full);
  }
  std::printf("first_paint_ms %.0f\ncomplete_ms %.0f\n", film.ms[static_cast<size_t>(first)],
              film.ms[complete]);
  std::printf("first_detail_pct %.1f\n", detail_pct);
  if (!text_rects.empty()) std::printf("first_text_pct %.1f\n", text_pct);
  // A window still changing in the film's last second has not settled: its figure is a floor.
  if (film.ms[complete] >= film.ms.back() - kTailMs) std::printf("unsettled 1\n");
  std::printf("moving_pct %.1f\nframes %zu\n",
              100.0 * static_cast<double>(last.size() - still) / static_cast<double>(last.size()),
              n);
  return 0;
}

// A frame reduced to 8x8-pixel block means: a shift of a few pixels or a fade keeps its shape.
struct Frame {
  double ms;
  std::vector<double> cells;
};

constexpr int kBlock = 8;

Frame grab(Display* d, Window root, const int* r, Clock::time_point t0) {
  Frame f{ms_since(t0), {}};
  XImage* img = XGetImage(d, root, r[0], r[1], static_cast<unsigned>(r[2]),
                          static_cast<unsigned>(r[3]), AllPlanes, ZPixmap);
  int bw = r[2] / kBlock, bh = r[3] / kBlock;
  f.cells.assign(static_cast<size_t>(bw * bh), 0.0);
  if (img == nullptr) return f;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      double sum = 0;
      for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < kBlock; ++x) {
          unsigned long p = XGetPixel(img, bx * kBlock + x, by * kBlock + y);
          sum += static_cast<double>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
        }
      }
      f.cells[static_cast<size_t>(by * bw + bx)] = sum / (kBlock * kBlock * 3);
    }
  }
  XDestroyImage(img);
  return f;
}

// Normalised cross-correlation: 1 for the same picture at any contrast.
double ncc(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa <= 0 || bb <= 0 ? 0 : ab / std::sqrt(aa * bb);
}

double mean_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::fabs(a[i] - b[i]);
  return s / static_cast<double>(a.size());
}

int screen_switch(Display* d, int argc, char** argv) {
  int click[2], region[4];
  if (argc < 4 || !parse_ints(argv[2], click, 2) || !parse_ints(argv[3], region, 4)) return 2;
  constexpr double kSettleMs = 1000, kSame = 0.9;
  const char* follow_env = std::getenv("WINDOW_PROBE_FOLLOW_MS");
  const double kFollowMs = follow_env ? std::atof(follow_env) : 1500;
  Window root = DefaultRootWindow(d);
  auto t0 = Clock::now();
  Frame before = grab(d, root, region, t0);
  XTestFakeMotionEvent(d, -1, click[0], click[1], CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  t0 = Clock::now();
  std::vector<Frame> frames;
  while (ms_since(t0) < kFollowMs) frames.push_back(grab(d, root, region, t0));
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kSettleMs)));
  Frame after = grab(d, root, region, t0);

  // Drawn: the first frame whose layout is the new screen's. Complete: the frames from here on
  // stay within a small share of the whole change (ambient effects keep moving a little).
  double change = mean_abs_diff(before.cells, after.cells);
  double shown = -1, drawn = -1, complete = -1;
  int unclear = 0;
  bool trace = std::getenv("WINDOW_PROBE_TRACE") != nullptr;
  for (const Frame& f : frames) {
    double to_new = ncc(f.cells, after.cells), to_old = ncc(f.cells, before.cells);
    if (trace) {
      std::fprintf(stderr, "%6.0f ms  like new %.3f  like old %.3f  off %.1f\n", f.ms, to_new,
                   to_old, mean_abs_diff(f.cells, after.cells));
    }
    if (shown < 0 && to_old < kSame && to_new > to_old) shown = f.ms;
    if (drawn < 0 && to_new >= kSame && to_new > to_old) drawn = f.ms;
    if (to_new < kSame && to_old < kSame) ++unclear;
  }
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (mean_abs_diff(it->cells, after.cells) > 0.08 * change) break;
    complete = it->ms;
  }
  std::printf("shown_ms %.0f\n", shown);
  std::printf("drawn_ms %.0f\ncomplete_ms %.0f\nunclear_frames %d\nframes %zu\nchange %.1f\n",
              drawn, complete, unclear, frames.size(), change);
  return 0;
}

int hold_focus(Display* d) {
  Window root = DefaultRootWindow(d);
  Window w = XCreateSimpleWindow(d, root, 0, 0, 160, 90, 0, 0, 0x404040);
  XSelectInput(d, w, StructureNotifyMask);
  XMapRaised(d, w);
  XEvent e;
  do {
    XNextEvent(d, &e);
  } while (e.type != MapNotify);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  std::printf("focused %lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(
        "usage: window_probe start LEFT,TOP,WIDTH,HEIGHT [--ms N] [--frames DIR] "
        "[--text L,T,W,H]... -- PROGRAM [ARGS]\n"
        "       window_probe switch X,Y LEFT,TOP,WIDTH,HEIGHT\n"
        "       window_probe hold-focus\n",
        stderr);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fputs("window_probe: cannot open the display\n", stderr);
    return 1;
  }
  int rc = 2;
  if (std::strcmp(argv[1], "start") == 0) rc = start(d, argc, argv);
  if (std::strcmp(argv[1], "switch") == 0) rc = screen_switch(d, argc, argv);
  if (std::strcmp(argv[1], "hold-focus") == 0) rc = hold_focus(d);
  if (rc == 2) std::fputs("window_probe: bad arguments\n", stderr);
  XCloseDisplay(d);
  return rc;
}
