// Entries of a folder that change as fast as one core makes them: a new folder or file at each
// step, the oldest of 200 removed. Prints how many changes it made.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_tmp_churn <folder> <seconds>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  std::deque<std::string> made;
  long changes = 0;
  for (long n = 0; std::chrono::steady_clock::now() < end; ++n) {
    std::string name = folder + "/churn-" + std::to_string(n);
    // Folders and files alike: a folder picker lists the folders.
    if (n % 2 == 0) {
      ::mkdir(name.c_str(), 0755);
    } else if (FILE* f = std::fopen(name.c_str(), "w")) {
      std::fclose(f);
    }
    made.push_back(std::move(name));
    ++changes;
    if (made.size() > 200) {
      if (::rmdir(made.front().c_str()) != 0) ::unlink(made.front().c_str());
      made.pop_front();
      ++changes;
    }
  }
  for (const auto& name : made)
    if (::rmdir(name.c_str()) != 0) ::unlink(name.c_str());
  std::printf("churn %ld changes in %s s\n", changes, argv[2]);
  return 0;
}
