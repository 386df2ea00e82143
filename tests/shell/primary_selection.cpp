// Tells whether anything on the X display holds the PRIMARY selection (what a text selection in a
// window offers for a middle-click paste), and its text: "none", or "owned " and the text.
// Test tool for the window checks.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  if (XGetSelectionOwner(display, XA_PRIMARY) == None) {
    std::printf("none\n");
    return 0;
  }
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom property = XInternAtom(display, "OV_PRIMARY", False);
  XConvertSelection(display, XA_PRIMARY, utf8, property, window, CurrentTime);
  XFlush(display);
  std::string text = "(no answer)";
  // However busy the machine, the owner answers well within this.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    XEvent event;
    if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (event.xselection.property == None) {
      text = "(refused)";
      break;
    }
    Atom type;
    int format;
    unsigned long items, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, True, AnyPropertyType, &type,
                           &format, &items, &left, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    break;
  }
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  std::printf("owned %s\n", text.c_str());
  XCloseDisplay(display);
  return 0;
}
