// Runs the fake service in the foreground, for local demos and the end-to-end journeys:
//   fake-service [--port N] [--sign-ins FILE] [--request-log FILE]
//                [--launcher VERSION ARCHIVE SIGNATURE] [--pace BYTES MS] [--stall-after BYTES]
// With --sign-ins the completed Steam sign-ins are kept in FILE across runs. --request-log
// appends every request ("METHOD path") to FILE as it comes. --launcher publishes the archive
// file as that launcher version with the given signature (base64); --pace sends its download
// BYTES at a time, MS apart, and --stall-after stops the download after BYTES, keeping the
// connection open until the client gives up.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_io.h"
#include "fakes/fake_service.h"

int main(int argc, char** argv) {
  int port = 0;
  const char* sign_ins = nullptr;
  ov::fakes::FakeService service;
  auto needs = [&](int i, int count) {
    if (i + count < argc) return true;
    std::fprintf(stderr, "fake-service: %s needs %d value(s)\n", argv[i], count);
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--port" && needs(i, 1)) {
      port = std::atoi(argv[++i]);
    } else if (option == "--sign-ins" && needs(i, 1)) {
      sign_ins = argv[++i];
    } else if (option == "--request-log" && needs(i, 1)) {
      service.log_requests_to(argv[++i]);
    } else if (option == "--launcher" && needs(i, 3)) {
      auto archive = ov::read_whole_file(argv[i + 2], 600u << 20);
      if (!archive.ok()) {
        std::fprintf(stderr, "fake-service: %s: %s\n", argv[i + 2], archive.error().c_str());
        return 1;
      }
      service.publish_launcher_archive(argv[i + 1], archive.value(), argv[i + 3]);
      i += 3;
    } else if (option == "--pace" && needs(i, 2)) {
      service.pace_path("/v1/launcher/file", std::strtoull(argv[i + 1], nullptr, 10),
                        std::chrono::milliseconds(std::atoi(argv[i + 2])));
      i += 2;
    } else if (option == "--stall-after" && needs(i, 1)) {
      service.stall_path("/v1/launcher/file", std::strtoull(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "fake-service: unknown option %s\n", argv[i]);
      return 2;
    }
  }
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
