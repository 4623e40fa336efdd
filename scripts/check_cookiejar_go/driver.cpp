// Reads cases "from<TAB>to<TAB>value<US>value..." and prints the Cookie header
// a fresh jar at a fixed clock gives for `to` after taking the values from `from`.
#include <iostream>
#include <string>
#include <vector>

#include "internal/platform/clock_fake.h"
#include "internal/platform/net/cookiejar.h"

int main() {
  const auto clock =
      std::make_shared<platform::FakeClock>(platform::WallTime(std::chrono::seconds(1'325'376'000)));  // 2012-01-01
  for (std::string line; std::getline(std::cin, line);) {
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    std::vector<std::string> values;
    for (size_t start = t2 + 1;;) {
      const size_t us = line.find('\x1f', start);
      values.push_back(line.substr(start, us == std::string::npos ? us : us - start));
      if (us == std::string::npos) break;
      start = us + 1;
    }
    const auto from = platform::ParseURL(line.substr(0, t1));
    const auto to = platform::ParseURL(line.substr(t1 + 1, t2 - t1 - 1));
    if (!from || !to) {
      std::cout << "!url\n";
      continue;
    }
    platform::http::CookieJar jar(clock);
    jar.SetCookies(*from, values);
    std::cout << jar.CookieHeader(*to) << '\n';
  }
}
