// Helper of scripts/bench_pack, no benchmark of its own:
//   unpack_bench gen <folder> [big]   writes the test plugin folder: ~100 MB in
//                                     ~2,000 files, text-like and random mixed,
//                                     fixed seed; "big" writes one 192 MiB file (a package
//                                     unpacks to at most 200 MiB)
//   unpack_bench unpack <package>     unpacks like `kxplugin test` does and
//                                     leaves the temporary folder in place
//   unpack_bench time <rounds> [--prepare=<sh command>] <name> <argv...>
//                [:: <name> <argv...>]...
//                                     times the commands interleaved, round
//                                     by round (each round in another order),
//                                     so that a busy machine slows all alike;
//                                     the prepare command runs untimed before
//                                     each; prints "<name> <median> <min>" in
//                                     milliseconds, one line per command
// The generator uses its own arithmetic so the data is the same everywhere.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/package/package.h"

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

bool writeFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

std::string randomData(Rng& rng, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng.next();
    std::memcpy(s.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return s;
}

// Source-code-like text from a skewed vocabulary: compresses about 3:1.
std::string textData(Rng& rng, const std::vector<std::string>& words, size_t n) {
  static const char* const kGlue[] = {" ", " ", " ", ", ", ". ", "(", ") ", " = ", "; ", "\n", "\n    ", "{\n", "}\n"};
  std::string s;
  s.reserve(n + 32);
  while (s.size() < n) {
    const double u = rng.uniform();
    s += words[static_cast<size_t>(u * u * u * static_cast<double>(words.size()))];
    s += kGlue[rng.next() % 13];
  }
  s.resize(n);
  return s;
}

int gen(const std::string& root, bool big) {
  Rng rng{20240521};
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(rng.next() % 9);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng.next() % 26);
    words.push_back(w);
  }
  ::mkdir(root.c_str(), 0755);
  if (big) {
    std::string data = textData(rng, words, 96u << 20) + randomData(rng, 96u << 20);
    return writeFile(root + "/big.bin", data) ? 0 : 1;
  }
  std::vector<std::string> dirs{""};
  for (int i = 0; i < 60; ++i) {
    std::string parent = dirs[rng.next() % dirs.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 3) parent = "";
    dirs.push_back(parent + "/d" + std::to_string(i));
    ::mkdir((root + dirs.back()).c_str(), 0755);
  }
  uint64_t total = 0;
  int files = 0;
  while (total < (100u << 20)) {
    // Log-normal sizes around 15 KB, capped at 8 MiB: many small files, a few large.
    const double g = std::sqrt(-2.0 * std::log(1.0 - rng.uniform())) * std::cos(2 * M_PI * rng.uniform());
    const auto size = static_cast<size_t>(std::min(8.0 * (1 << 20), std::exp(9.6 + 1.4 * g)));
    const bool text = rng.next() % 100 < 60;
    const std::string name =
        root + dirs[rng.next() % dirs.size()] + "/f" + std::to_string(files) + (text ? ".txt" : ".bin");
    if (!writeFile(name, text ? textData(rng, words, size) : randomData(rng, size))) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
    total += size;
    ++files;
  }
  std::printf("%d files, %llu bytes\n", files, static_cast<unsigned long long>(total));
  return 0;
}

int unpack(const std::string& package) {
  auto r = package::unpackPackage(package);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", r->tempDir.c_str());
  return 0;
}

// Runs argv to its end, its output discarded; false when it could not
// start or failed.
bool run(const std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int timeCommands(int argc, char** argv) {
  const int rounds = std::atoi(argv[2]);
  int i = 3;
  std::vector<char*> prepare;
  static char sh[] = "/bin/sh", dashC[] = "-c";
  if (i < argc && std::strncmp(argv[i], "--prepare=", 10) == 0) prepare = {sh, dashC, argv[i++] + 10, nullptr};
  struct Command {
    std::string name;
    std::vector<char*> argv;
    std::vector<double> ms;
  };
  std::vector<Command> cmds;
  while (i < argc) {
    Command c{argv[i++], {}, {}};
    while (i < argc && std::strcmp(argv[i], "::") != 0) c.argv.push_back(argv[i++]);
    ++i;
    if (c.argv.empty()) break;
    c.argv.push_back(nullptr);
    cmds.push_back(std::move(c));
  }
  if (rounds < 1 || cmds.empty()) return 2;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms up
    for (size_t k = 0; k < cmds.size(); ++k) {
      Command& c = cmds[(k + static_cast<size_t>(r + 1)) % cmds.size()];
      if (!prepare.empty() && !run(prepare)) return 1;
      const auto t0 = std::chrono::steady_clock::now();
      if (!run(c.argv)) {
        std::fprintf(stderr, "%s failed\n", c.name.c_str());
        return 1;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (r >= 0) c.ms.push_back(ms);
    }
  }
  for (auto& c : cmds) {
    std::sort(c.ms.begin(), c.ms.end());
    const size_t n = c.ms.size();
    const double median = n % 2 == 1 ? c.ms[n / 2] : (c.ms[n / 2 - 1] + c.ms[n / 2]) / 2;
    std::printf("%s %.4f %.4f\n", c.name.c_str(), median, c.ms.front());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "time") == 0) return timeCommands(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "gen") == 0) return gen(argv[2], argc >= 4 && std::strcmp(argv[3], "big") == 0);
  if (argc == 3 && std::strcmp(argv[1], "unpack") == 0) return unpack(argv[2]);
  std::fprintf(stderr, "usage: unpack_bench gen <folder> [big] | unpack <package> | time <rounds> ...\n");
  return 2;
}
