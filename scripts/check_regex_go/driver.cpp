// Our side of the differential check: the same case lines as ref.go,
// answered by platform::Regex and platform::URL.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/text/regex.h"
#include "internal/platform/net/url.h"

namespace {

// Takes two digits per byte, so "6162" gives "ab". A lone "-" stands for the empty string, and a
// trailing odd digit is ignored. std::stoi throws if a pair does not start with a number.
std::string unhex(const std::string& s) {
  if (s == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// The inverse of unhex, with "-" for empty text so that a field never vanishes between separators.
// The loop variable is unsigned because a negative char would index outside the digits: byte 0xE9
// gives "e9".
std::string h(std::string_view s) {
  if (s.empty()) return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Flattens the begin and end offsets of the match and its groups: {0,3},{1,2} becomes "0,3,1,2". A
// match without entries means nothing was found.
std::string ints(const platform::Regex::Match& m) {
  if (m.empty()) return "nil";
  std::string out;
  for (const auto& [b, e] : m) {
    if (!out.empty()) out += ',';
    out += std::to_string(b) + "," + std::to_string(e);
  }
  return out;
}

// The order of the fields is the output format. Text goes through h, so no field is empty or holds
// a space, and the fourth is a constant "-".
std::string urlFields(const platform::URL& u) {
  std::vector<std::string> f = {h(u.scheme),
                                h(u.opaque),
                                u.HasUser() ? "1" : "0",
                                "-",
                                h(u.host),
                                h(u.path),
                                h(u.rawPath),
                                u.forceQuery ? "1" : "0",
                                h(u.rawQuery),
                                h(u.fragment),
                                h(u.rawFragment),
                                h(u.String()),
                                h(u.Hostname()),
                                h(u.Port()),
                                h(u.EscapedPath()),
                                h(u.EscapedFragment())};
  std::string out;
  for (const auto& s : f) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The first field picks the operation and the number of fields read after it. Patterns, texts and
// URLs arrive in hex.
std::string answer(const std::vector<std::string>& f) {
  const std::string& op = f[0];
  if (op == "C") {
    auto re = platform::Regex::Compile(unhex(f[1]));
    if (!re) return "err " + h(re.error().Text());
    std::string names;
    // An unnamed group shows as "-", which keeps its place in the list.
    for (const auto& n : re->GroupNames()) names += (names.empty() ? "" : ",") + h(n);
    return "ok " + std::to_string(re->NumGroups()) + " " + names;
  }
  if (op == "F" || op == "A" || op == "M" || op == "R") {
    auto re = platform::Regex::Compile(unhex(f[1]));
    // Only the C operation reports the error text; here a bad pattern gives just this marker.
    if (!re) return "cerr";
    const std::string t = unhex(f[2]);
    if (op == "F") return ints(re->Find(t));
    if (op == "M") return re->MatchString(t) ? "1" : "0";
    if (op == "R") {
      // Puts angle brackets around each whole match, m[0]: a match at 1 to 2 in "abc" gives
      // "a<b>c".
      return h(re->ReplaceAll(t, [](std::string_view text, const platform::Regex::Match& m) {
        return "<" + std::string(text.substr(m[0].first, m[0].second - m[0].first)) + ">";
      }));
    }
    // The limit is plain decimal, not hex. Two matches print as "2:0,1;2,3", none as "0:".
    const auto all = re->FindAll(t, std::stoi(f[3]));
    std::string out = std::to_string(all.size()) + ":";
    for (size_t i = 0; i < all.size(); ++i) out += (i ? ";" : "") + ints(all[i]);
    return out;
  }
  if (op == "U") {
    auto u = platform::ParseURL(unhex(f[1]));
    if (!u) return "err " + h(u.error().Text());
    return "ok " + urlFields(*u);
  }
  if (op == "J") {
    auto base = platform::ParseURL(unhex(f[1]));
    auto ref = platform::ParseURL(unhex(f[2]));
    if (!base || !ref) return "perr";
    return h(platform::ResolveReference(*base, *ref).String());
  }
  // An unknown operation still yields a line, so answers stay paired with cases.
  return "?";
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    // Splitting on whitespace swallows empty fields, which is why empty text is written as "-".
    for (std::string w; in >> w;) f.push_back(w);
    std::cout << answer(f) << '\n';
  }
}
