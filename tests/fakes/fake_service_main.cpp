// Runs the fake service in the foreground, for local demos:
//   fake-service [--port N] [--sign-ins FILE]
// With --sign-ins the completed Steam sign-ins are kept in FILE across runs.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/fake_service.h"

int main(int argc, char** argv) {
  int port = 0;
  const char* sign_ins = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--sign-ins") == 0) sign_ins = argv[i + 1];
  }
  ov::fakes::FakeService service;
  if (sign_ins != nullptr && !service.keep_sign_ins_in(sign_ins)) {
    std::fprintf(stderr, "fake-service: %s holds no sign-ins of this service\n", sign_ins);
    return 1;
  }
  if (!service.start(port)) {
    std::fprintf(stderr, "fake-service: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%s\n", service.base_url().c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  service.stop();
  return 0;
}
