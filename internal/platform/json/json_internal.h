#pragma once
// The JSON facility's one scanner, string unquoter and key match, shared by
// the reader (json_read.cpp), the writer (json_write.cpp) and the syntax check.
//
// The scanner follows Go's encoding/json scanner: the same grammar, the same
// syntax error texts, the same byte at which an error is found. It keeps the
// open containers in a vector, never on the call stack, and reports tokens to
// a handler whose calls inline away when it ignores them.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::json::internal {

static_assert(std::endian::native == std::endian::little, "the word scans below read bytes in little-endian order");

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes at which a scan of string contents stops:
//  kQuoteOrEscape: " and backslash (skipping a string known to be valid);
//  kValidString: also controls (checking);
//  kStringEnd: also non-ASCII (unquoting; telling plain strings apart);
//  kWireForm: also <, > and & (checking for the wire form, writing).
enum class Stop { kQuoteOrEscape, kValidString, kStringEnd, kWireForm };

// Length of the prefix of s[i..] without a stop byte. 16 (or 8) bytes at a
// time keep a string of megabytes, such as a base64 body, cheap; in the word
// scan the flag of the lowest matching byte is always exact.
template <Stop kStop>
size_t plainPrefix(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  auto zeroBytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  auto bytesEqual = [&](uint64_t v, uint8_t b) { return zeroBytes(v ^ (kOnes * b)); };
  auto bytesBelow = [](uint64_t v, uint8_t n) { return (v - kOnes * n) & ~v & kHighBits; };
  const size_t start = i;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (kStop == Stop::kValidString) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));  // below 0x20
    } else if constexpr (kStop != Stop::kQuoteOrEscape) {
      hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));  // signed: controls and non-ASCII
    }
    if constexpr (kStop == Stop::kWireForm) {
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
    }
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask))) - start;
    }
    i += 16;
  }
#endif
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    uint64_t hit = bytesEqual(w, '"') | bytesEqual(w, '\\');
    if constexpr (kStop != Stop::kQuoteOrEscape) hit |= bytesBelow(w, 0x20);
    if constexpr (kStop == Stop::kStringEnd || kStop == Stop::kWireForm) hit |= w & kHighBits;
    if constexpr (kStop == Stop::kWireForm) hit |= bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '&');
    if (hit != 0) return i + static_cast<size_t>(std::countr_zero(hit) / 8) - start;
    i += 8;
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\') break;
    if (kStop != Stop::kQuoteOrEscape && b < 0x20) break;
    if ((kStop == Stop::kStringEnd || kStop == Stop::kWireForm) && b >= 0x80) break;
    if (kStop == Stop::kWireForm && (b == '<' || b == '>' || b == '&')) break;
  }
  return i - start;
}

// The code unit of a \uXXXX escape starting at s[i] (the backslash), or -1.
inline int escapeUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    if (!isHex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The value of a string literal (`lit` with its quotes, known to be valid),
// escapes resolved, invalid UTF-8 and lone surrogate escapes as U+FFFD, as
// Go's decoder reads strings.
[[nodiscard]] std::string Unquote(std::string_view lit);

// Go's case-insensitive match of an object key against an ASCII field name:
// ASCII letters ignore case, and the two non-ASCII runes whose fold orbit
// holds an ASCII letter (U+212A with k, U+017F with s) match that letter.
[[nodiscard]] bool FoldEqual(std::string_view key, std::string_view field);

// A syntax error: Go's text and the offending byte (the input's size at its
// end). `token` is where the token being read began (the opening quote of a
// string), `depth` tells the nesting limit from other errors, and a handler's
// refusal leaves `text` empty.
struct SyntaxError {
  size_t offset = 0;
  size_t token = 0;
  bool depth = false;
  std::string text;
};

struct ScanResult {
  size_t end = 0;          // past the first value (and, unless whole, the blanks after it)
  bool canonical = false;  // with Stop::kWireForm: no blanks outside strings, nothing to escape inside
};

// "invalid character 'x' <context>" with the byte as Go's syntax errors show it.
[[nodiscard]] std::string invalidCharacter(unsigned char c, std::string_view context);

// The handler's calls, each returning false to stop the scan:
//   Begin(char open, size_t at), End(char close, size_t at),
//   Key(std::string_view literal, bool plain), String(literal, plain),
//   Number(literal), Literal(literal) for true, false and null,
//   Comma(), Colon().
// `plain` tells a string without escapes and (from Stop::kStringEnd on)
// without non-ASCII bytes, whose value is its text between the quotes.
struct NoHandler {
  bool Begin(char, size_t) { return true; }
  bool End(char, size_t) { return true; }
  bool Key(std::string_view, bool) { return true; }
  bool String(std::string_view, bool) { return true; }
  bool Number(std::string_view) { return true; }
  bool Literal(std::string_view) { return true; }
  bool Comma() { return true; }
  bool Colon() { return true; }
};

// Scans the first JSON value of `s`. With `whole`, only blanks may follow it
// ("invalid character 'x' after top-level value"). Deeper nesting than
// `max_depth` fails at the bracket ("... exceeded max depth"). An error inside
// a number, literal or escape at the end of the input names the blank that
// Go's scanner feeds itself at the end; elsewhere the end is "unexpected end
// of JSON input".
template <Stop kStop, class Handler>
class Scanner {
 public:
  Scanner(std::string_view s, Handler& h, size_t max_depth, bool whole)
      : s_(s), h_(h), max_depth_(max_depth), whole_(whole) {}

  std::expected<ScanResult, SyntaxError> Run() {
    auto st = run();
    if (!st) return std::unexpected(std::move(st.error()));
    return ScanResult{*st, canonical_};
  }

 private:
  using Fail = std::unexpected<SyntaxError>;

  Fail tokenError(size_t i, std::string_view context) const {
    const auto c = i < s_.size() ? static_cast<unsigned char>(s_[i]) : static_cast<unsigned char>(' ');
    return Fail(SyntaxError{std::min(i, s_.size()), token_, false, invalidCharacter(c, context)});
  }
  Fail structError(size_t i, std::string_view context) const {
    if (i >= s_.size()) return Fail(SyntaxError{s_.size(), i, false, "unexpected end of JSON input"});
    return tokenError(i, context);
  }
  Fail refused() const { return Fail(SyntaxError{token_, token_, false, {}}); }
  void skipBlanks() {
    const size_t from = i_;
    while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
    if (i_ != from) canonical_ = false;
  }
  [[nodiscard]] bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  std::expected<size_t, SyntaxError> run() {
    enum class Next { kValue, kKey, kAfterValue };
    Next next = Next::kValue;
    while (true) {
      skipBlanks();
      token_ = i_;
      switch (next) {
        case Next::kValue: {
          if (i_ >= s_.size()) return Fail(SyntaxError{s_.size(), i_, false, "unexpected end of JSON input"});
          const char c = s_[i_];
          if (c == '{' || c == '[') {
            if (stack_.size() >= max_depth_) {
              auto e = tokenError(i_, "exceeded max depth");
              e.error().depth = true;
              return e;
            }
            if (!h_.Begin(c, i_)) return refused();
            stack_.push_back(c);
            ++i_;
            skipBlanks();
            if (at(c == '{' ? '}' : ']')) {
              stack_.pop_back();
              token_ = i_;
              if (!h_.End(s_[i_], i_)) return refused();
              ++i_;
              next = Next::kAfterValue;
            } else {
              next = c == '{' ? Next::kKey : Next::kValue;
            }
            continue;
          }
          std::expected<void, SyntaxError> st;
          if (c == '"') {
            bool plain = true;
            st = string(plain);
            if (st && !h_.String(s_.substr(token_, i_ - token_), plain)) return refused();
          } else if (c == '-' || isDigit(c)) {
            st = number();
            if (st && !h_.Number(s_.substr(token_, i_ - token_))) return refused();
          } else if (c == 't') {
            st = literal("true");
          } else if (c == 'f') {
            st = literal("false");
          } else if (c == 'n') {
            st = literal("null");
          } else {
            return structError(i_, "looking for beginning of value");
          }
          if (!st) return std::unexpected(std::move(st.error()));
          next = Next::kAfterValue;
          continue;
        }
        case Next::kKey: {
          if (!at('"')) return structError(i_, "looking for beginning of object key string");
          bool plain = true;
          if (auto st = string(plain); !st) return std::unexpected(std::move(st.error()));
          if (!h_.Key(s_.substr(token_, i_ - token_), plain)) return refused();
          skipBlanks();
          token_ = i_;
          if (!at(':')) return structError(i_, "after object key");
          if (!h_.Colon()) return refused();
          ++i_;
          next = Next::kValue;
          continue;
        }
        case Next::kAfterValue:
          if (stack_.empty()) {
            if (!whole_) return i_;
            if (i_ < s_.size()) return tokenError(i_, "after top-level value");
            return i_;
          }
          if (stack_.back() == '{') {
            if (at(',')) {
              if (!h_.Comma()) return refused();
              ++i_;
              next = Next::kKey;
            } else if (at('}')) {
              if (!h_.End('}', i_)) return refused();
              ++i_;
              stack_.pop_back();
            } else {
              return structError(i_, "after object key:value pair");
            }
          } else {
            if (at(',')) {
              if (!h_.Comma()) return refused();
              ++i_;
              next = Next::kValue;
            } else if (at(']')) {
              if (!h_.End(']', i_)) return refused();
              ++i_;
              stack_.pop_back();
            } else {
              return structError(i_, "after array element");
            }
          }
          continue;
      }
    }
  }

  std::expected<void, SyntaxError> string(bool& plain) {
    ++i_;
    while (true) {
      i_ += plainPrefix<kStop>(s_, i_);
      if (i_ >= s_.size()) return Fail(SyntaxError{s_.size(), token_, false, "unexpected end of JSON input"});
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return {};
      }
      if (b == '\\') {
        plain = false;
        ++i_;
        if (i_ >= s_.size() || std::string_view("bfnrt\\/\"u").find(s_[i_]) == std::string_view::npos) {
          return tokenError(i_, "in string escape code");
        }
        if (s_[i_++] != 'u') continue;
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= s_.size() || !isHex(s_[i_])) return tokenError(i_, "in \\u hexadecimal character escape");
        }
        continue;
      }
      if (b < 0x20) return tokenError(i_, "in string literal");
      if (b >= 0x80) plain = false;
      if constexpr (kStop == Stop::kWireForm) {
        if (b == '<' || b == '>' || b == '&') {
          canonical_ = false;
        } else if (b == 0xE2 && i_ + 2 < s_.size() && s_[i_ + 1] == '\x80' &&
                   (s_[i_ + 2] == '\xA8' || s_[i_ + 2] == '\xA9')) {
          canonical_ = false;  // U+2028, U+2029
        }
      }
      ++i_;
    }
  }

  std::expected<void, SyntaxError> number() {
    if (at('-')) {
      ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return tokenError(i_, "in numeric literal");
    }
    if (at('0')) {
      ++i_;
    } else {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (at('.')) {
      ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return tokenError(i_, "after decimal point in numeric literal");
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return tokenError(i_, "in exponent of numeric literal");
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    return {};
  }

  std::expected<void, SyntaxError> literal(std::string_view word) {
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= s_.size() || s_[i_ + k] != word[k]) {
        return tokenError(i_ + k, std::string("in literal ") + std::string(word) + " (expecting '" + word[k] + "')");
      }
    }
    i_ += word.size();
    if (!h_.Literal(s_.substr(token_, word.size()))) return refused();
    return {};
  }

  std::string_view s_;
  Handler& h_;
  size_t max_depth_;
  bool whole_;
  size_t i_ = 0;
  size_t token_ = 0;         // start of the token being read
  std::vector<char> stack_;  // '{' and '[' of the open containers
  bool canonical_ = true;
};

template <Stop kStop, class Handler>
std::expected<ScanResult, SyntaxError> Scan(std::string_view s, Handler& h, size_t max_depth, bool whole) {
  return Scanner<kStop, Handler>(s, h, max_depth, whole).Run();
}

}  // namespace platform::json::internal
