// Feeds arbitrary bytes to the Set-Cookie reader and a jar, and checks what
// a parsed cookie promises: a token name, a value that can be sent as is,
// and a Cookie header made only of such pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock_fake.h"
#include "internal/platform/net/cookiejar.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool validValue(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') return false;
  return true;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7f ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Lines are Set-Cookie values; the first line, if it looks like one, names
  // the URL they came from and are asked for.
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    const size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  for (const auto& line : lines) {
    const auto c = platform::http::ParseSetCookie(line);
    if (!c) continue;
    check(token(c->name));
    check(validValue(c->value) && validValue(c->path) && validValue(c->domain));
    check(c->maxAge >= -1);
    check(line.find(c->name) != std::string::npos);
    // Deterministic.
    const auto again = platform::http::ParseSetCookie(line);
    check(again && again->name == c->name && again->value == c->value && again->expires == c->expires);
  }
  (void)platform::http::ParseCookieDate(text);

  std::string target = "http://h.example.com/a/b";
  if (!lines.empty() && lines[0].starts_with("http")) target = lines[0];
  const auto u = platform::ParseURL(target);
  if (!u) return 0;
  const platform::WallTime at(std::chrono::seconds(1'300'000'000));
  platform::http::CookieJar jar(std::make_shared<platform::FakeClock>(at));
  jar.SetCookies(*u, lines);
  const std::string header = jar.CookieHeader(*u);
  const auto all = jar.Cookies();
  // Every pair is name=value or name="value" with a blank or comma inside.
  size_t pairs = 0;
  for (size_t start = 0; !header.empty() && start <= header.size(); ++pairs) {
    const size_t end = header.find("; ", start);
    const std::string_view pair =
        std::string_view(header).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t eq = pair.find('=');
    check(eq != std::string_view::npos && token(pair.substr(0, eq)));
    std::string_view v = pair.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    check(validValue(v));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  check(pairs <= all.size());
  for (const auto& c : all) check(!c.path.empty() && c.path[0] == '/');
  return 0;
}
