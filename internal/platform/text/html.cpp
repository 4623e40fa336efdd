#include "internal/platform/text/html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace platform {
namespace {

struct NamedRef {
  std::string_view name;  // without the '&'; ends in ';' unless it is a legacy name
  char32_t cp1, cp2;      // cp2 is 0 for single-character references
};

constexpr NamedRef kNamed[] = {
#include "internal/platform/text/html_entities.inc"
};
constexpr size_t kNamedCount = std::size(kNamed);

// The lookup narrows a range one character at a time, which needs byte order.
static_assert(std::ranges::is_sorted(kNamed, {}, &NamedRef::name));

// Names that start with each ASCII byte, so the search begins on a small range.
struct Range {
  uint16_t lo, hi;
};
constexpr std::array<Range, 128> kByFirst = [] {
  std::array<Range, 128> r{};
  size_t i = 0;
  for (size_t c = 0; c < r.size(); ++c) {
    const size_t lo = i;
    while (i < kNamedCount && static_cast<unsigned char>(kNamed[i].name[0]) == c) ++i;
    r[c] = {static_cast<uint16_t>(lo), static_cast<uint16_t>(i)};
  }
  if (i != kNamedCount) throw "a name starts with a non-ASCII byte";
  return r;
}();

// The longest table name that is a prefix of `s` (`s` not empty), or nullptr.
// Without this the legacy names would be found only when followed by a
// non-name character: "&notit;" must give "¬it;".
const NamedRef* longestName(std::string_view s, size_t& len) {
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 >= kByFirst.size()) return nullptr;
  const NamedRef* lo = kNamed + kByFirst[c0].lo;
  const NamedRef* hi = kNamed + kByFirst[c0].hi;
  const NamedRef* best = nullptr;
  for (size_t k = 1; lo < hi; ++k) {
    // [lo, hi) are the names starting with s[0, k); one of exactly that length sorts first.
    if (lo->name.size() == k) {
      best = lo++;
      len = k;
    }
    if (k == s.size()) break;
    const char c = s[k];
    lo = std::partition_point(lo, hi, [&](const NamedRef& e) {
      return static_cast<unsigned char>(e.name[k]) < static_cast<unsigned char>(c);
    });
    hi = std::partition_point(lo, hi, [&](const NamedRef& e) { return e.name[k] == c; });
  }
  return best;
}

// What the tokenizer makes of C1 control numbers: the Windows-1252 character
// the author meant, or the number itself where Windows-1252 has a hole.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Numbers above this are all the same error; clamping keeps long digit runs from overflowing.
constexpr uint32_t kNumberClamp = 0x110000;

char32_t numericRef(uint32_t v) {
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  if (v >= 0x80 && v <= 0x9F) return kWindows1252[v - 0x80];
  return v;  // noncharacters and other controls are errors that still come through
}

// `c` is a scalar value here: surrogates and out-of-range numbers were mapped before.
char* putUTF8(char* w, char32_t c) {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool isAlnum(char c) { return isDigit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  const auto l = static_cast<unsigned char>((c | 0x20) - 'a');
  return l < 6 ? 10 + l : -1;
}

// Decodes the reference at `p` (which points at '&'), writing its text at `w`.
// Returns the first byte after what was consumed; a lone '&' consumes itself.
const char* decodeAt(const char* p, const char* end, char*& w) {
  const char* q = p + 1;
  if (q < end && *q == '#') {
    const char* d = q + 1;
    const bool hex = d < end && (*d | 0x20) == 'x';
    if (hex) ++d;
    const char* digits = d;
    uint32_t v = 0;
    if (hex) {
      for (int h; d < end && (h = hexValue(*d)) >= 0; ++d)
        v = std::min(v * 16 + static_cast<uint32_t>(h), kNumberClamp);
    } else {
      for (; d < end && isDigit(*d); ++d) v = std::min(v * 10 + static_cast<uint32_t>(*d - '0'), kNumberClamp);
    }
    if (d == digits) {  // "&#" or "&#x" without digits stays as written
      *w++ = '&';
      return q;
    }
    if (d < end && *d == ';') ++d;
    w = putUTF8(w, numericRef(v));
    return d;
  }
  if (q < end && isAlnum(*q)) {
    size_t len = 0;
    if (const NamedRef* ref = longestName({q, static_cast<size_t>(end - q)}, len)) {
      w = putUTF8(w, ref->cp1);
      if (ref->cp2 != 0) w = putUTF8(w, ref->cp2);
      return q + len;
    }
  }
  *w++ = '&';
  return q;
}

}  // namespace

std::string UnescapeHTML(std::string_view s) {
  if (s.empty()) return {};  // memchr must not see the null data of an empty view
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* amp = static_cast<const char*>(std::memchr(p, '&', s.size()));
  if (amp == nullptr) return std::string(s);

  // Text outside references is copied as is, numeric references never grow and
  // named ones grow by at most 6/5 ("&nLt;", 5 bytes, becomes 6; the generator
  // checks this bound), so 6/5 of the input always suffices.
  std::string out;
  out.resize_and_overwrite(s.size() + s.size() / 5 + 1, [&](char* buf, size_t) {
    char* w = buf;
    while (amp != nullptr) {
      std::memcpy(w, p, static_cast<size_t>(amp - p));
      w += amp - p;
      p = decodeAt(amp, end, w);
      amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    }
    std::memcpy(w, p, static_cast<size_t>(end - p));
    w += end - p;
    return static_cast<size_t>(w - buf);
  });
  return out;
}

}  // namespace platform
