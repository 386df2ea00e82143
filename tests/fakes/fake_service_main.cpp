// Runs the fake service in the foreground, for local demos: fake-service [--port N]
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/fake_service.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  ov::fakes::FakeService service;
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
