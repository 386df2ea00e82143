#include "update/exit_request.h"

#include <cstdlib>
#include <mutex>

namespace ov {

namespace {

std::mutex g_mutex;
std::function<void(int)> g_request;

}  // namespace

void set_launcher_exit_request(std::function<void(int exit_code)> request) {
  std::lock_guard lock(g_mutex);
  g_request = std::move(request);
}

void request_launcher_exit(int exit_code) {
  std::function<void(int)> request;
  {
    std::lock_guard lock(g_mutex);
    request = g_request;
  }
  if (request) {
    request(exit_code);
  } else {
    std::_Exit(exit_code);
  }
}

}  // namespace ov
