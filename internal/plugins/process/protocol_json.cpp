/*
 * Checks JSON text and reads it straight into C++ fields, without building a tree, and writes
 * strings in the protocol's wire form. DecodeWire first runs Checker over the whole text, then
 * hands the value on as a WireValue, a view into that text. WireRecord::Read walks an object's
 * members through Each and passes each known one to the reader of its WireField, while DecodeScope
 * tracks the path for error texts. The order matters: skipString, skipValue, UnquoteJSON and Each
 * index without full bounds checks and rely on text that has passed the check. The text must
 * outlive the views.
 */
#include "internal/plugins/process/protocol_json.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/platform/json/json_write.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"

namespace plugins::process {

namespace {

using platform::Fail;
using platform::Status;

// With this order the byte at the lowest address is the lowest byte of the word, so the lowest
// flag belongs to the first match.
static_assert(std::endian::native == std::endian::little, "the word scans below read bytes in little-endian order");

// JSON's four blanks and no others; std::isspace would also admit vertical tab and form feed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scanning 16 (or 8) bytes at a time keeps a line with megabytes of base64
// body cheap. In the word scan the flag of the lowest matching byte is
// always exact.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
// A zero byte borrows when 1 is subtracted, which sets its high bit; ~v drops bytes that had that
// bit before. The borrow can raise a false flag in the next higher byte: for the bytes 00 01 both
// are flagged. Hence only the lowest flag may be used, never a count of them.
constexpr uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighBits; }
// XOR turns bytes equal to b into zero and leaves the others nonzero, which reduces the search to
// zeroBytes.
constexpr uint64_t bytesEqual(uint64_t v, uint8_t b) { return zeroBytes(v ^ (kOnes * b)); }
// Flags bytes smaller than n, for n up to 0x80. With n = 0x20, 0x1F wraps to 0xFF and is flagged,
// 0x20 becomes 0 and is not. Bytes from 0x80 up are masked out by ~v, so non-ASCII needs its own
// test.
constexpr uint64_t bytesBelow(uint64_t v, uint8_t n) { return (v - kOnes * n) & ~v & kHighBits; }

// The sets grow in the order kQuoteOrEscape, kValidString, kStringEnd, kWireForm, each containing
// the one before. As a template argument the choice costs nothing inside the loops.
enum class Stop { kQuoteOrEscape, kValidString, kStringEnd, kWireForm };

// Length of the prefix of s[i..] that holds no byte of interest:
//  kQuoteOrEscape: " and backslash (skipping a string known to be valid);
//  kValidString: also controls (checking);
//  kStringEnd: also non-ASCII (unquoting);
//  kWireForm: also <, > and & (checking for the wire form, writing; non-ASCII
//  is looked at one by one).
template <Stop kStop>
size_t plainPrefix(std::string_view s, size_t i) {
  // The result is a length counted from here, not an index. It is 0 when s[i] itself stops the
  // scan or i is at the end, and reaches to the end of s when nothing is found. The three loops
  // below must agree on the stop set, or the result would depend on where a byte falls.
  const size_t start = i;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (kStop == Stop::kValidString) {
      // SSE2 has no unsigned byte comparison, so the minimum stands in: min(v, 0x1f) equals v
      // exactly for 0x00 to 0x1F. A signed comparison would also catch UTF-8 bytes, which are
      // valid here.
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));  // below 0x20
    } else if constexpr (kStop != Stop::kQuoteOrEscape) {
      // Here the signed comparison is wanted: 0xC3 counts as -61 and is below 0x20, so one
      // instruction finds controls and non-ASCII together.
      hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));  // signed: controls and non-ASCII
    }
    if constexpr (kStop == Stop::kWireForm) {
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
    }
    // The mask has one bit per byte, the first byte in bit 0, so a mask of 0x0008 means a match 3
    // bytes further on.
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask))) - start;
    i += 16;
  }
#endif
  // After the 16-byte loop at most 15 bytes remain, so this runs once at most; without SSE2 it
  // carries the whole scan.
  while (i + 8 <= s.size()) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    uint64_t hit = bytesEqual(w, '"') | bytesEqual(w, '\\');
    if constexpr (kStop != Stop::kQuoteOrEscape) hit |= bytesBelow(w, 0x20);
    if constexpr (kStop == Stop::kStringEnd || kStop == Stop::kWireForm) hit |= w & kHighBits;
    if constexpr (kStop == Stop::kWireForm) hit |= bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '&');
    // The flag of byte k is bit 8k + 7, so a match in byte 2 gives bit 23, and 23 / 8 = 2.
    // Combining the tests with OR is fine, as a false flag in one of them lies above a true match
    // of that same test.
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

// A byte as Go's syntax errors show it: 'x', '\n', '\x00', 'ÿ' (a byte above
// 0x7F stands for the Latin-1 character of that number).
std::string quoteChar(unsigned char c) {
  // Both quote marks are settled before the general quoting, which works for text between double
  // quotes: between single quotes it is the other mark that needs the backslash.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  platform::AppendUTF8(utf8, c);
  const std::string q = platform::Quote(utf8);
  // Drops the double quotes that Quote puts around its result and sets single ones instead.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// The syntax check as Go's scanner does it. Errors inside a token (number,
// literal, escape) at the end of the input name the blank that Go's scanner
// feeds itself at the end; elsewhere the end is "unexpected end of JSON input".
class Checker {
 public:
  // Holds a view of the text and serves for one Run: the position and the stack are not reset for
  // a second.
  explicit Checker(std::string_view s) : s_(s) {}

  Status Run(bool* canonical) {
    canonical_ = true;
    // Tracking costs speed, since the scan then also stops at non-ASCII and HTML characters, so it
    // is done only when the caller asks. On a failed check the answer is false, whatever had been
    // seen up to there.
    track_ = canonical != nullptr;
    auto st = run();
    if (canonical != nullptr) *canonical = st && canonical_;
    return st;
  }

 private:
  std::unexpected<platform::Error> tokenError(size_t i, std::string_view context) const {
    // For the text "-" this yields: invalid character ' ' in numeric literal.
    const auto c = i < s_.size() ? static_cast<unsigned char>(s_[i]) : static_cast<unsigned char>(' ');
    return Fail(fmt::format("invalid character {} {}", quoteChar(c), context));
  }
  std::unexpected<platform::Error> structError(size_t i, std::string_view context) const {
    if (i >= s_.size()) return Fail("unexpected end of JSON input");
    return tokenError(i, context);
  }
  void skipBlanks() {
    const size_t from = i_;
    while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
    // Blanks inside strings do not pass through here, so a blank seen at this point is one that
    // compact text would lack.
    if (i_ != from) canonical_ = false;
  }
  [[nodiscard]] bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  Status run() {
    // A loop with three states and an explicit stack takes the place of recursion, so nesting uses
    // heap memory and not the call stack. For {"a":[1]} the states run kValue, kKey, kValue,
    // kValue, then kAfterValue for the 1, the inner and the outer bracket, and once more at the
    // end.
    enum class Next { kValue, kKey, kAfterValue };
    Next next = Next::kValue;
    while (true) {
      skipBlanks();
      switch (next) {
        case Next::kValue: {
          if (i_ >= s_.size()) return Fail("unexpected end of JSON input");
          const char c = s_[i_];
          if (c == '{' || c == '[') {
            // Tested before the push, so at most kMaxJSONDepth containers are open at one time.
            if (stack_.size() >= kMaxJSONDepth) return tokenError(i_, "exceeded max depth");
            stack_.push_back(c);
            ++i_;
            skipBlanks();
            // The closing bracket is accepted here only directly after the opening one. After a
            // comma the state is kValue or kKey, which refuses it, so [] passes while [1,] fails.
            if (at(c == '{' ? '}' : ']')) {
              stack_.pop_back();
              ++i_;
              next = Next::kAfterValue;
            } else {
              next = c == '{' ? Next::kKey : Next::kValue;
            }
            continue;
          }
          Status st;
          if (c == '"') {
            st = string();
          } else if (c == '-' || isDigit(c)) {
            st = number();
          } else if (c == 't') {
            st = literal("true");
          } else if (c == 'f') {
            st = literal("false");
          } else if (c == 'n') {
            st = literal("null");
          } else {
            return structError(i_, "looking for beginning of value");
          }
          if (!st) return st;
          next = Next::kAfterValue;
          continue;
        }
        case Next::kKey:
          if (!at('"')) return structError(i_, "looking for beginning of object key string");
          if (auto st = string(); !st) return st;
          skipBlanks();
          if (!at(':')) return structError(i_, "after object key");
          ++i_;
          next = Next::kValue;
          continue;
        case Next::kAfterValue:
          // The outermost value is complete and trailing blanks are skipped, so anything left is a
          // second value or junk, as in 1 2.
          if (stack_.empty()) {
            if (i_ < s_.size()) return tokenError(i_, "after top-level value");
            return {};
          }
          if (stack_.back() == '{') {
            if (at(',')) {
              ++i_;
              next = Next::kKey;
            } else if (at('}')) {
              ++i_;
              // The state stays kAfterValue: the container just closed counts as a finished value
              // of the one around it.
              stack_.pop_back();
            } else {
              return structError(i_, "after object key:value pair");
            }
          } else {
            if (at(',')) {
              ++i_;
              next = Next::kValue;
            } else if (at(']')) {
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

  Status string() {
    // Steps over the opening quote, which both callers have already seen.
    ++i_;
    while (true) {
      // With tracking, the scan also stops at bytes that are legal but may matter for the wire
      // form; these fall through to the single step at the end of the loop.
      i_ += track_ ? plainPrefix<Stop::kWireForm>(s_, i_) : plainPrefix<Stop::kValidString>(s_, i_);
      if (i_ >= s_.size()) return Fail("unexpected end of JSON input");
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return {};
      }
      if (b == '\\') {
        ++i_;
        if (i_ >= s_.size() || std::string_view("bfnrt\\/\"u").find(s_[i_]) == std::string_view::npos) {
          return tokenError(i_, "in string escape code");
        }
        if (s_[i_++] != 'u') continue;
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            return tokenError(i_, "in \\u hexadecimal character escape");
          }
        }
        continue;
      }
      if (b < 0x20) return tokenError(i_, "in string literal");
      // These characters are valid JSON when unescaped, so they clear the flag without failing the
      // check.
      if (b == '<' || b == '>' || b == '&') {
        canonical_ = false;
      } else if (b == 0xE2 && s_.substr(i_ + 1, 1) == "\x80" && i_ + 2 < s_.size() &&
                 (s_[i_ + 2] == '\xA8' || s_[i_ + 2] == '\xA9')) {
        canonical_ = false;  // U+2028, U+2029
      }
      ++i_;
    }
  }

  Status number() {
    if (at('-')) {
      ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return tokenError(i_, "in numeric literal");
    }
    // A leading zero ends the integer part. For 01 this returns success after the 0, and run then
    // reports the 1 as a character out of place.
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

  Status literal(std::string_view word) {
    // Starts at 1 because run chose the word by its first letter. For "nul" the comparison fails
    // at k = 3, past the end, and the error names a blank where 'l' was expected.
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ + k >= s_.size() || s_[i_ + k] != word[k]) {
        return tokenError(i_ + k, fmt::format("in literal {} (expecting '{}')", word, word[k]));
      }
    }
    i_ += word.size();
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<char> stack_;  // '{' and '[' of the open containers
  bool canonical_ = true;
  bool track_ = false;  // whether canonical_ is wanted
};

// Index just past the string literal that starts at s[i], in checked text.
size_t skipString(std::string_view s, size_t i) {
  ++i;
  while (true) {
    i += plainPrefix<Stop::kQuoteOrEscape>(s, i);
    if (s[i] == '"') return i + 1;
    // Jumping over the backslash together with its follower keeps an escaped quote from ending the
    // string: in "a\"b" the scan passes index 3 and returns 6.
    i += 2;  // an escape; \u is followed by hex digits only
  }
}

// Index just past the value that starts at s[i], in checked text.
size_t skipValue(std::string_view s, size_t i) {
  // Counting depth is enough, as the check has already matched the kinds of brackets. Strings are
  // skipped whole, so brackets inside them do not count: in [1,"]"] the depth returns to 0 at the
  // last byte and the result is 7. A scalar leaves the loop after one pass.
  size_t depth = 0;
  do {
    const char c = s[i];
    if (c == '"') {
      i = skipString(s, i);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++i;
    } else if (c == ',' || c == ':' || isBlank(c)) {
      ++i;
    } else {
      // Takes a number or a literal in one go; it ends at a comma, bracket, blank or the end of
      // the text.
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '+' ||
                              s[i] == '-')) {
        ++i;
      }
    }
  } while (depth > 0);
  return i;
}

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && isBlank(s[i])) ++i;
  return i;
}

int hexUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

Status CheckJSON(std::string_view text, bool* canonical) { return Checker(text).Run(canonical); }

void AppendWireString(std::string& out, std::string_view s) {
  // A lower bound that suits text without escapes; each escape makes the result longer.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const size_t run = plainPrefix<Stop::kWireForm>(s, i);
    out.append(s, i, run);
    i += run;
    // The bytes up to the next plain ASCII byte go through the writer's own
    // escaping; a plain ASCII byte never splits a UTF-8 sequence.
    size_t j = i;
    while (j < s.size() && plainPrefix<Stop::kWireForm>(s, j) == 0) ++j;
    // For a<b the a is copied, < alone goes to JSONEscape, and b starts the next run. Both bytes
    // of é stop the scan, so they arrive there together.
    if (j > i) out += platform::JSONEscape(s.substr(i, j - i));
    i = j;
  }
  out += '"';
}

std::string UnquoteJSON(std::string_view lit) {
  // Expects a checked literal with both its quotes, hence at least two bytes.
  const std::string_view s = lit.substr(1, lit.size() - 2);
  size_t i = plainPrefix<Stop::kStringEnd>(s, 0);
  // The common case, with neither escapes nor non-ASCII, is a single copy.
  if (i == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;  // s[start, i) is plain and not yet copied
  while (true) {
    out.append(s, start, i - start);
    if (i >= s.size()) return out;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\\') {
      // There is a byte after the backslash, and four hex digits after a u, because the literal
      // was checked; hexUnit therefore cannot return -1 for this first unit.
      const char e = s[i + 1];
      if (e != 'u') {
        switch (e) {
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: out += e;  // " \ /
        }
        i += 2;
      } else {
        char32_t r = static_cast<char32_t>(hexUnit(s, i));
        i += 6;
        if (r >= 0xD800 && r <= 0xDFFF) {
          const int lo = hexUnit(s, i);
          if (r <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + static_cast<char32_t>(lo - 0xDC00);
            i += 6;
          } else {
            r = 0xFFFD;  // a lone half of a pair
          }
        }
        platform::AppendUTF8(out, r);
      }
    } else {
      // Non-ASCII (the checker let no control byte through).
      const platform::Rune r = platform::DecodeRune(s.substr(i));
      // The length tells an invalid byte from a real U+FFFD, which takes three bytes and is copied
      // like other characters.
      if (r.cp == 0xFFFD && r.len == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s, i, r.len);
      }
      i += r.len;
    }
    start = i;
    i += plainPrefix<Stop::kStringEnd>(s, i);
  }
}

// Walks the field name byte by byte while the key may advance by two or three, since two non-ASCII
// characters fold to the letters k and s. The field name must be ASCII. APIKEY matches apiKey.
bool FoldEqual(std::string_view key, std::string_view field) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  size_t i = 0;
  for (const char fc : field) {
    const char f = lower(fc);
    if (i >= key.size()) return false;
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (lower(key[i]) != f) return false;
      ++i;
    } else if (f == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (f == 's' && key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
  }
  // A key with text left over, such as names against name, is no match.
  return i == key.size();
}

std::string_view WireValue::Kind() const {
  // In checked text the first byte decides the kind, provided the view starts at the value and not
  // at a blank.
  switch (text_.front()) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// Calls f in text order and stops at its first failure. Duplicate members are delivered one after
// another, which lets a later one overwrite an earlier one. Array elements come with an empty key,
// and a scalar gives no calls and no error. The key's buffer is reused, so f must copy a key that
// it wants to keep.
Status WireValue::Each(const std::function<Status(std::string_view, WireValue)>& f) const {
  const char open = text_.front();
  if (open != '{' && open != '[') return {};
  const char close = open == '{' ? '}' : ']';
  size_t i = skipBlanks(text_, 1);
  if (text_[i] == close) return {};
  std::string key;
  while (true) {
    if (open == '{') {
      const size_t key_end = skipString(text_, i);
      key = UnquoteJSON(text_.substr(i, key_end - i));
      i = skipBlanks(text_, skipBlanks(text_, key_end) + 1);  // past the colon
    }
    const size_t end = skipValue(text_, i);
    if (auto st = f(key, WireValue(text_.substr(i, end - i))); !st) return st;
    i = skipBlanks(text_, end);
    if (text_[i] == close) return {};
    i = skipBlanks(text_, i + 1);  // past the comma
  }
}

// The record named is the innermost one, while the fields run from the outermost inwards: a member
// b of record B, held in member a of record A, reads as B.a.b. Without either, the value itself
// was of the wrong type.
platform::Error DecodeScope::TypeError(std::string_view what, std::string_view type) const {
  if (record_.empty() && fields_.empty()) {
    return platform::Error(fmt::format("json: cannot unmarshal {} into Go value of type {}", what, type));
  }
  return platform::Error(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what,
                                     record_, fmt::join(fields_, "."), type));
}

// The reader keeps a reference to out, so the destination must live as long as the field. Null
// leaves the string as it was and is not an error.
WireField::WireField(std::string_view key, std::string& out)
    : WireField(key, [&out](WireValue v, DecodeScope& scope) -> Status {
        if (v.IsNull()) return {};
        if (v.Kind() != "string") return Fail(scope.TypeError(v.Kind(), "string"));
        out = UnquoteJSON(v.Text());
        return {};
      }) {}

namespace {

// Callers deal with null first, because it keeps a plain bool but empties an optional one.
Status readBool(WireValue v, DecodeScope& scope, bool& out) {
  if (v.Kind() != "bool") return Fail(scope.TypeError(v.Kind(), "bool"));
  out = v.Text().front() == 't';
  return {};
}

}  // namespace

WireField::WireField(std::string_view key, bool& out)
    : WireField(key, [&out](WireValue v, DecodeScope& scope) -> Status {
        if (v.IsNull()) return {};
        return readBool(v, scope, out);
      }) {}

WireField::WireField(std::string_view key, std::optional<bool>& out)
    : WireField(key, [&out](WireValue v, DecodeScope& scope) -> Status {
        if (v.IsNull()) {
          out.reset();
          return {};
        }
        // Read into a local first, so a value of the wrong type leaves the optional as it was.
        bool b = false;
        if (auto st = readBool(v, scope, b); !st) return st;
        out = b;
        return {};
      }) {}

WireField::WireField(std::string_view key, int64_t& out, std::string_view go_type)
    : WireField(key, [&out, go_type](WireValue v, DecodeScope& scope) -> Status {
        if (v.IsNull()) return {};
        if (v.Kind() != "number") return Fail(scope.TypeError(v.Kind(), go_type));
        const std::string_view t = v.Text();
        int64_t n = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        // The whole number must be consumed: 1.0 and 1e3 stop early at the point or the e and are
        // refused although their values are integers, and 9223372036854775808 is out of range. In
        // these cases out keeps its old value.
        if (ec != std::errc() || end != t.data() + t.size()) {
          return Fail(scope.TypeError(fmt::format("number {}", t), go_type));
        }
        out = n;
        return {};
      }) {}

WireField::WireField(std::string_view key, std::map<std::string, std::string>& out)
    : WireField(key, [&out](WireValue v, DecodeScope& scope) -> Status {
        if (v.IsNull()) {
          out.clear();
          return {};
        }
        if (v.Kind() != "object") return Fail(scope.TypeError(v.Kind(), "map[string]string"));
        // Entries are merged into the map: keys the text does not mention stay, and a null element
        // stores an empty string. If a later element has the wrong type, those before it have
        // already been stored.
        return v.Each([&](std::string_view k, WireValue elem) -> Status {
          std::string s;
          if (!elem.IsNull()) {
            if (elem.Kind() != "string") return Fail(scope.TypeError(elem.Kind(), "string"));
            s = UnquoteJSON(elem.Text());
          }
          out.insert_or_assign(std::string(k), std::move(s));
          return {};
        });
      }) {}

// Unlike the other fields, null is not special here: it is stored as the text null. Blanks inside
// the value are kept.
WireField WireField::Raw(std::string_view key, std::string& out) {
  return WireField(key, [&out](WireValue v, DecodeScope&) -> Status {
    out = v.Text();
    return {};
  });
}

Status WireRecord::Read(WireValue v, DecodeScope& scope, std::initializer_list<WireField> fields) const {
  if (v.IsNull()) return {};
  if (v.Kind() != "object") return Fail(scope.TypeError(v.Kind(), type_));
  return v.Each([&](std::string_view key, WireValue member) -> Status {
    const WireField* hit = nullptr;
    // An exact match is sought over all fields before case is ignored; otherwise an earlier field
    // that differs only in case could take the member of a later one.
    for (const WireField& f : fields) {
      if (f.key_ == key) {
        hit = &f;
        break;
      }
    }
    if (hit == nullptr) {
      for (const WireField& f : fields) {
        if (FoldEqual(key, f.key_)) {
          hit = &f;
          break;
        }
      }
    }
    if (hit == nullptr) return {};
    // The scope is shared by nested records, so it is put back after each member, failed or not.
    // Error texts are complete by then, as TypeError builds them while the path is still in place.
    const std::string_view outer = scope.record_;
    const size_t depth = scope.fields_.size();
    scope.record_ = name_;
    scope.fields_.push_back(hit->key_);
    auto st = hit->read_(member, scope);
    scope.record_ = outer;
    scope.fields_.resize(depth);
    return st;
  });
}

// The whole text is checked before read is called, so a syntax error changes no destination,
// whereas a type error can leave earlier members already stored. The blanks around the value are
// cut off, because WireValue looks at its first byte.
Status DecodeWire(std::string_view text, const std::function<Status(WireValue, DecodeScope&)>& read) {
  if (auto st = CheckJSON(text); !st) return st;
  const size_t start = skipBlanks(text, 0);
  const size_t end = skipValue(text, start);
  DecodeScope scope;
  return read(WireValue(text.substr(start, end - start)), scope);
}

}  // namespace plugins::process
