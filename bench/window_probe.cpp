// Watches the X screen for the window benchmarks, with millisecond resolution.
//
//   window_probe paint X,Y [X,Y ...] -- PROGRAM [ARGS...]
//     starts PROGRAM and prints its pid and the milliseconds from the start until every given
//     point of the screen shows something other than the window's background (#001019, #001018)
//     or the empty screen (#000000); the program keeps running.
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
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

struct Rgb {
  int r, g, b;
};

Rgb pixel_at(Display* d, Window root, int x, int y) {
  XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (img == nullptr) return {0, 0, 0};
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
          static_cast<int>(p & 0xff)};
}

bool is_background(Rgb c) {
  static const Rgb kBackgrounds[] = {{0x00, 0x10, 0x19}, {0x00, 0x10, 0x18}, {0, 0, 0}};
  for (Rgb b : kBackgrounds) {
    if (std::abs(c.r - b.r) <= 6 && std::abs(c.g - b.g) <= 6 && std::abs(c.b - b.b) <= 6) {
      return true;
    }
  }
  return false;
}

int paint(Display* d, int argc, char** argv) {
  std::vector<std::pair<int, int>> points;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    int xy[2];
    if (!parse_ints(argv[i], xy, 2)) return 2;
    points.emplace_back(xy[0], xy[1]);
  }
  if (i + 1 >= argc || points.empty()) return 2;
  Window root = DefaultRootWindow(d);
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
  std::vector<double> seen(points.size(), -1);
  while (ms_since(t0) < 60000) {
    bool all = true;
    for (size_t k = 0; k < points.size(); ++k) {
      if (seen[k] >= 0) continue;
      if (is_background(pixel_at(d, root, points[k].first, points[k].second))) {
        all = false;
      } else {
        seen[k] = ms_since(t0);
      }
    }
    if (all) {
      std::printf("points_ms");
      for (double s : seen) std::printf(" %.0f", s);
      std::printf("\npaint_ms %.0f\n", ms_since(t0));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("paint_ms timeout\n");
  return 1;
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
        "usage: window_probe paint X,Y... -- PROGRAM [ARGS]\n"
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
  if (std::strcmp(argv[1], "paint") == 0) rc = paint(d, argc, argv);
  if (std::strcmp(argv[1], "switch") == 0) rc = screen_switch(d, argc, argv);
  if (std::strcmp(argv[1], "hold-focus") == 0) rc = hold_focus(d);
  if (rc == 2) std::fputs("window_probe: bad arguments\n", stderr);
  XCloseDisplay(d);
  return rc;
}
