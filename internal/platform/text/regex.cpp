#include "internal/platform/text/regex.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/platform/text/text.h"

namespace platform {

namespace {

constexpr bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t load8(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The index of the first byte of a word whose high bits are `high` (not 0).
size_t firstHigh(uint64_t high) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(high)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(high)) / 8;
  }
}

// The offset of the first byte at or after `i` that is above 0x7F, or `n`.
// 64 bytes at a time while the text is ASCII; a byte above 0x7F is found
// within its block, so text with a few accented letters per line stays on
// the fast road.
size_t skipASCII(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  for (; i + 64 <= n; i += 64) {
    const auto* q = reinterpret_cast<const __m128i*>(p + i);
    const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2),
                  d = _mm_loadu_si128(q + 3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
    const uint64_t high = static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                          static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                          static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                          static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
    return i + static_cast<size_t>(std::countr_zero(high));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    if (const uint64_t high = load8(p + i) & kHighBits; high != 0) return i + firstHigh(high);
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The text RE2 searches. RE2 matches nothing at a byte that is not valid
// UTF-8, while Go's regexp reads each such byte as U+FFFD; so for such a text
// RE2 searches a copy with U+FFFD in place of each bad byte, and positions are
// mapped back, which leaves captures holding the original bytes.
class Subject {
 public:
  explicit Subject(const SearchText& t) : text_(t.text()), ascii_(t.ascii()) {
    if (t.firstInvalid() != std::string_view::npos) sanitise(t.firstInvalid());
  }

  [[nodiscard]] re2::StringPiece piece() const {
    const std::string_view v = view();
    return {v.data(), v.size()};
  }
  [[nodiscard]] std::string_view view() const { return marks_.empty() ? text_ : std::string_view(copy_); }
  // Whether the text has no byte above 0x7F: no position lies inside a character.
  [[nodiscard]] bool ascii() const { return ascii_; }

  // The offset in the caller's text of a character boundary of view().
  [[nodiscard]] int original(size_t pos) const {
    const auto before = std::lower_bound(marks_.begin(), marks_.end(), pos) - marks_.begin();
    return static_cast<int>(pos - 2 * static_cast<size_t>(before));
  }

 private:
  void sanitise(size_t from) {
    copy_.reserve(text_.size() + 16);
    copy_.assign(text_.substr(0, from));
    for (std::string_view rest = text_.substr(from); !rest.empty();) {
      const Rune r = DecodeRune(rest);
      if (r.cp == 0xFFFD && r.len == 1) {
        marks_.push_back(copy_.size());
        copy_ += "\xEF\xBF\xBD";
      } else {
        copy_.append(rest.substr(0, r.len));
      }
      rest.remove_prefix(r.len);
    }
  }

  std::string_view text_;
  bool ascii_;
  std::string copy_;
  std::vector<size_t> marks_;  // positions in copy_ of each replacement
};

}  // namespace

// RE2 marks a group that did not take part by a null data pointer, so the
// text is never a null view itself.
SearchText::SearchText(std::string_view text)
    : text_(text.data() != nullptr ? text : std::string_view("")), firstInvalid_(std::string_view::npos), ascii_(true) {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  for (size_t i = skipASCII(p, 0, n); i < n; i = skipASCII(p, i, n)) {
    ascii_ = false;
    // A run of characters beyond ASCII; two-byte ones (most of what pages
    // hold beyond ASCII) inline.
    while (i < n && p[i] >= 0x80) {
      if (p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      const Rune r = DecodeRune(text_.substr(i));
      if (r.cp == 0xFFFD && r.len == 1) {
        firstInvalid_ = i;
        return;
      }
      i += r.len;
    }
  }
}

SearchText SearchText::Sub(size_t pos, size_t len) const {
  const std::string_view sub = text_.substr(pos, len);
  // Cut where a character of the valid part starts (or at the end), the
  // piece keeps the verdict of the text; anything else is looked at anew.
  const size_t end = pos + sub.size();
  const auto boundary = [&](size_t at) { return at >= text_.size() || !isContinuation(text_[at]); };
  if (end <= firstInvalid_ && boundary(pos) && boundary(end)) {
    return SearchText(sub.data() != nullptr ? sub : std::string_view(""), std::string_view::npos, ascii_);
  }
  return SearchText(sub);
}

struct Regex::Impl {
  Impl(std::string_view pattern, const RE2::Options& opts)
      : re(re2::StringPiece(pattern.data(), pattern.size()), opts) {}

  // The leftmost match that starts at or after `pos` (a character boundary),
  // as positions in s.view(); the text before `pos` still counts as context
  // for ^, \b and friends.
  bool matchAt(const Subject& s, size_t pos, int groups, Match& out) const;

  // Go's find-all loop: after an empty match step one UTF-8 character, and
  // drop an empty match that starts where the previous match ended. `f` gets
  // positions in the caller's text.
  template <class F>
  void forEach(const Subject& s, int limit, F&& f) const;

  RE2 re;
  std::vector<std::string> names;
};

bool Regex::Impl::matchAt(const Subject& s, size_t pos, int groups, Match& out) const {
  // RE2 marks a group that did not take part by a null data pointer, so the
  // text must never be a null view itself (Subject sees to that).
  const re2::StringPiece t = s.piece();
  re2::StringPiece stack[8];
  std::vector<re2::StringPiece> heap;
  re2::StringPiece* sub = stack;
  if (groups > 8) {
    heap.resize(groups);
    sub = heap.data();
  }
  for (;;) {
    if (!re.Match(t, pos, t.size(), RE2::UNANCHORED, sub, groups)) return false;
    const auto begin = static_cast<size_t>(sub[0].data() - t.data());
    // RE2 tries every byte, so an empty match (\B, ^ in multi-line mode...)
    // can sit inside a character, where Go never looks: go on from the next
    // character.
    if (begin >= t.size() || !isContinuation(t[begin])) break;
    pos = begin + 1;
    while (pos < t.size() && isContinuation(t[pos])) ++pos;
  }
  out.assign(groups, {-1, -1});
  for (int i = 0; i < groups; ++i) {
    if (sub[i].data() == nullptr) continue;
    const auto b = static_cast<size_t>(sub[i].data() - t.data());
    out[i] = {static_cast<int>(b), static_cast<int>(b + sub[i].size())};
  }
  return true;
}

namespace {

void toOriginal(const Subject& s, Regex::Match& m) {
  for (auto& [b, e] : m) {
    if (b < 0) continue;
    b = s.original(static_cast<size_t>(b));
    e = s.original(static_cast<size_t>(e));
  }
}

}  // namespace

template <class F>
void Regex::Impl::forEach(const Subject& s, int limit, F&& f) const {
  const std::string_view text = s.view();
  const int groups = 1 + re.NumberOfCapturingGroups();
  size_t pos = 0;
  long prev_end = -1;
  Match m;
  for (int found = 0; (limit < 0 || found < limit) && pos <= text.size();) {
    if (!matchAt(s, pos, groups, m)) break;
    bool accept = true;
    if (static_cast<size_t>(m[0].second) == pos) {
      // Empty match at pos.
      if (m[0].first == prev_end) accept = false;
      pos += pos < text.size() ? DecodeRune(text.substr(pos)).len : 1;
    } else {
      pos = static_cast<size_t>(m[0].second);
    }
    prev_end = m[0].second;
    if (accept) {
      toOriginal(s, m);
      f(m);
      ++found;
    }
  }
}

namespace {

// Positions are ints in the interface; longer texts are a caller's mistake.
void checkSize(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("platform::Regex: text longer than INT_MAX");
}

// Go's wording of a parse error.
std::string goError(std::string_view code, std::string_view expr) {
  std::string out = "error parsing regexp: ";
  out.append(code).append(": `").append(expr).append("`");
  return out;
}

std::string_view goCode(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

// Whether the repetition "{n}", "{n,}" or "{n,m}" is out of Go's bounds.
bool badRepeatCount(std::string_view brace) {
  const auto number = [](std::string_view s) {
    long v = 0;
    for (const char c : s) v = std::min(10000L, v * 10 + (c - '0'));
    return v;
  };
  const std::string_view inner = brace.substr(1, brace.size() - 2);
  const size_t comma = inner.find(',');
  const long min = number(inner.substr(0, comma));
  if (comma == std::string_view::npos) return min > 1000;
  if (comma + 1 == inner.size()) return min > 1000;
  const long max = number(inner.substr(comma + 1));
  return min > 1000 || max > 1000 || max < min;
}

// RE2's error in Go's words. Go checks a repetition's count before stacked
// operators, and leaves a trailing "?" out of the text it quotes.
std::string re2Error(const RE2& re, std::string_view pattern) {
  std::string_view arg = re.error_arg();
  RE2::ErrorCode code = re.error_code();
  switch (code) {
    case RE2::ErrorTrailingBackslash: arg = ""; break;
    case RE2::ErrorPatternTooLarge: arg = pattern; break;
    case RE2::ErrorBadUTF8:
      // Go quotes the pattern from the first bad byte on.
      for (arg = pattern; !arg.empty();) {
        const Rune r = DecodeRune(arg);
        if (r.cp == 0xFFFD && r.len == 1) break;
        arg.remove_prefix(r.len);
      }
      break;
    case RE2::ErrorRepeatSize:
      if (arg.ends_with('?')) arg.remove_suffix(1);
      break;
    case RE2::ErrorRepeatOp: {
      std::string_view last = arg;
      if (last.ends_with('?')) last.remove_suffix(1);
      if (const size_t open = last.rfind('{');
          last.ends_with('}') && open != std::string_view::npos && badRepeatCount(last.substr(open))) {
        code = RE2::ErrorRepeatSize;
        arg = last.substr(open);
      }
      break;
    }
    default: break;
  }
  return goError(goCode(code), arg);
}

// Go's parser bounds the height of its parse tree; this follows how that
// parser builds the tree (literal runs merged into one node, nested
// concatenations and alternations flattened, alternations of single
// characters turned into one class) closely enough to agree at the limit
// for the usual shapes.
class HeightCounter {
 public:
  enum class Kind { kLiteral, kChar, kLeaf, kConcat, kAlternate, kOther };
  struct Node {
    Kind kind;
    int height;
    int runes = 0;
  };

  void push(Node n) {
    Frame& f = frames_.back();
    if (f.has_last && f.last.kind == Kind::kLiteral && n.kind == Kind::kLiteral) {
      f.last.runes += n.runes;
      return;
    }
    if (f.has_last) {
      f.prev_max = std::max(f.prev_max, effective(f.last, Kind::kConcat));
      ++f.count;
    }
    f.last = n;
    f.has_last = true;
  }
  void literal() { push({Kind::kLiteral, 1, 1}); }
  void repeat() {
    Frame& f = frames_.back();
    if (!f.has_last) return;
    if (f.last.kind == Kind::kLiteral && f.last.runes > 1) {
      // Only the last rune of a literal run is repeated.
      f.prev_max = std::max(f.prev_max, 1);
      ++f.count;
      f.last = {Kind::kOther, 2};
      return;
    }
    f.last = {Kind::kOther, f.last.height + 1};
  }
  void open(bool capture) { frames_.push_back(Frame{.capture = capture}); }
  void bar() {
    Frame& f = frames_.back();
    addBranch(f, finishConcat(f));
    f.resetConcat();
  }
  void close() {
    Node n = finish();
    const bool capture = frames_.back().capture;
    frames_.pop_back();
    if (capture) n = {Kind::kOther, n.height + 1};
    push(n);
  }
  // The height of the whole tree; the counter is used up.
  int total() {
    while (frames_.size() > 1) close();
    return finish().height;
  }

 private:
  struct Frame {
    bool capture = false;
    // The concatenation being read.
    bool has_last = false;
    Node last{Kind::kLeaf, 1};
    int prev_max = 0;
    int count = 0;
    // The alternation's finished branches.
    int branches = 0;
    int branch_max = 0;
    bool all_chars = true;
    Node single{Kind::kLeaf, 1};

    void resetConcat() {
      has_last = false;
      prev_max = 0;
      count = 0;
    }
  };

  static int effective(const Node& n, Kind parent) { return n.kind == parent ? n.height - 1 : n.height; }

  static Node finishConcat(const Frame& f) {
    if (!f.has_last) return {Kind::kLeaf, 1};
    if (f.count == 0) return f.last;
    return {Kind::kConcat, 1 + std::max(f.prev_max, effective(f.last, Kind::kConcat))};
  }
  static void addBranch(Frame& f, const Node& b) {
    ++f.branches;
    f.single = b;
    f.branch_max = std::max(f.branch_max, effective(b, Kind::kAlternate));
    f.all_chars = f.all_chars && (b.kind == Kind::kChar || (b.kind == Kind::kLiteral && b.runes == 1));
  }
  Node finish() {
    Frame& f = frames_.back();
    addBranch(f, finishConcat(f));
    if (f.branches == 1) return f.single;
    if (f.all_chars) return {Kind::kChar, 1};
    return {Kind::kAlternate, 1 + f.branch_max};
  }

  std::vector<Frame> frames_ = std::vector<Frame>(1);
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool validGroupName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c == '_' || isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The end of a "{n}", "{n,}" or "{n,m}" at `i`, or npos when the brace is a literal.
size_t repeatEnd(std::string_view p, size_t i) {
  size_t j = i + 1;
  const size_t digits = j;
  while (j < p.size() && isDigit(p[j])) ++j;
  if (j == digits) return std::string_view::npos;
  if (j < p.size() && p[j] == ',') {
    ++j;
    while (j < p.size() && isDigit(p[j])) ++j;
  }
  return j < p.size() && p[j] == '}' ? j + 1 : std::string_view::npos;
}

// The end of the escape at `i` (a backslash) outside a class.
size_t escapeEnd(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j >= p.size()) return j;
  const char c = p[j];
  if ((c == 'x' || c == 'p' || c == 'P') && j + 1 < p.size() && p[j + 1] == '{') {
    const size_t close = p.find('}', j);
    return close == std::string_view::npos ? p.size() : close + 1;
  }
  if (c == 'x') return std::min(p.size(), j + 3);
  if (c == 'p' || c == 'P') return std::min(p.size(), j + 2);
  if (c >= '0' && c <= '7') {
    size_t k = j + 1;
    while (k < p.size() && k < j + 3 && p[k] >= '0' && p[k] <= '7') ++k;
    return k;
  }
  ++j;
  while (j < p.size() && isContinuation(p[j])) ++j;
  return j;
}

// The end of the character class that opens at `i`.
size_t classEnd(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a "]" first is a literal
  while (j < p.size() && p[j] != ']') {
    if (p[j] == '\\') {
      j = escapeEnd(p, j);
    } else if (p.substr(j, 2) == "[:" && p.find(":]", j + 2) != std::string_view::npos) {
      j = p.find(":]", j + 2) + 2;
    } else {
      ++j;
    }
  }
  return std::min(p.size(), j + 1);
}

// The position of the first "\C" outside "\Q...\E", or npos.
size_t firstAnyByte(std::string_view p) {
  for (size_t i = 0; i + 1 < p.size(); i += 2) {
    i = p.find('\\', i);
    if (i == std::string_view::npos || i + 1 >= p.size()) break;
    if (p[i + 1] == 'C') return i;
    if (p[i + 1] == 'Q') {
      i = p.find("\\E", i + 2);
      if (i == std::string_view::npos) break;
    }
  }
  return std::string_view::npos;
}

// The pattern with each "(?P<name>" as a plain "(", and the names by group
// number. On its first named group RE2 builds a table of Unicode word
// characters for the check of names, which cost more than all else that
// `kxplugin check` does; and RE2 refuses a name given twice, which Go
// allows. nullopt without names, or with one that Go refuses: RE2 must see
// that one for its error.
std::optional<std::string> withoutNames(std::string_view p, std::vector<std::string>& names) {
  if (p.find("(?P<") == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(p.size());
  names.assign(1, std::string());
  for (size_t i = 0; i < p.size();) {
    size_t end = i + 1;
    if (p[i] == '\\' && i + 1 < p.size() && p[i + 1] == 'Q') {
      const size_t e = p.find("\\E", i + 2);
      end = e == std::string_view::npos ? p.size() : e + 2;
    } else if (p[i] == '\\') {
      end = escapeEnd(p, i);
    } else if (p[i] == '[') {
      end = classEnd(p, i);
    } else if (p.substr(i, 4) == "(?P<") {
      const size_t close = p.find('>', i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view name = p.substr(i + 4, close - i - 4);
      if (!validGroupName(name)) return std::nullopt;
      names.emplace_back(name);
      out += '(';
      i = close + 1;
      continue;
    } else if (p[i] == '(' && p.substr(i, 2) != "(?") {
      names.emplace_back();
    }
    out.append(p.substr(i, end - i));
    i = end;
  }
  return out;
}

// What Go's parser refuses in a pattern RE2 has accepted: "\C", group names
// beyond ASCII letters, digits and "_", and a parse tree deeper than 1000.
std::optional<std::string> goOnlyError(std::string_view p) {
  constexpr int kMaxHeight = 1000;
  HeightCounter height;
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    switch (c) {
      case '\\': {
        if (i + 1 < p.size() && p[i + 1] == 'C') return goError("invalid escape sequence", "\\C");
        if (i + 1 < p.size() && p[i + 1] == 'Q') {
          const size_t end = p.find("\\E", i + 2);
          for (size_t j = i + 2; j < std::min(end, p.size()); ++j) {
            if (!isContinuation(p[j])) height.literal();
          }
          i = end == std::string_view::npos ? p.size() : end + 2;
          continue;
        }
        const size_t end = escapeEnd(p, i);
        const char e = i + 1 < p.size() ? p[i + 1] : '\0';
        if (std::string_view("dDsSwWpP").find(e) != std::string_view::npos) {
          height.push({HeightCounter::Kind::kChar, 1});
        } else if (std::string_view("bBAz").find(e) != std::string_view::npos) {
          height.push({HeightCounter::Kind::kLeaf, 1});
        } else {
          height.literal();
        }
        i = end;
        continue;
      }
      case '[':
        height.push({HeightCounter::Kind::kChar, 1});
        i = classEnd(p, i);
        continue;
      case '(':
        if (p.substr(i, 4) == "(?P<") {
          const size_t close = p.find('>', i);
          if (!validGroupName(p.substr(i + 4, close - i - 4))) {
            return goError("invalid named capture", p.substr(i, close - i + 1));
          }
          height.open(true);
          i = close + 1;
        } else if (p.substr(i, 2) == "(?") {
          // Flags, alone ("(?i)") or opening a group ("(?i:").
          const size_t end = p.find_first_of(":)", i);
          if (p[end] == ':') height.open(false);
          i = end + 1;
        } else {
          height.open(true);
          ++i;
        }
        continue;
      case ')':
        height.close();
        ++i;
        continue;
      case '|':
        height.bar();
        ++i;
        continue;
      case '*':
      case '+':
      case '?':
        height.repeat();
        i += i + 1 < p.size() && p[i + 1] == '?' ? 2 : 1;
        continue;
      case '{':
        if (const size_t end = repeatEnd(p, i); end != std::string_view::npos) {
          height.repeat();
          i = end < p.size() && p[end] == '?' ? end + 1 : end;
          continue;
        }
        height.literal();
        ++i;
        continue;
      case '.':
        height.push({HeightCounter::Kind::kChar, 1});
        ++i;
        continue;
      case '^':
      case '$':
        height.push({HeightCounter::Kind::kLeaf, 1});
        ++i;
        continue;
      default:
        height.literal();
        ++i;
        while (i < p.size() && isContinuation(p[i])) ++i;
        continue;
    }
  }
  if (height.total() > kMaxHeight) return goError("expression nests too deeply", p);
  return std::nullopt;
}

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern) {
  RE2::Options opts;  // UTF-8, Perl classes and \b, leftmost-first, case-sensitive
  opts.set_log_errors(false);
  std::vector<std::string> names;
  const std::optional<std::string> unnamed = withoutNames(pattern, names);
  auto impl = std::make_unique<Impl>(unnamed ? std::string_view(*unnamed) : pattern, opts);
  // Errors quote the pattern as written; and should the groups not add up,
  // the names were misread: RE2 takes the pattern as written then.
  if (unnamed && (!impl->re.ok() || static_cast<size_t>(impl->re.NumberOfCapturingGroups()) + 1 != names.size())) {
    impl = std::make_unique<Impl>(pattern, opts);
    names.clear();
  }
  if (!impl->re.ok()) {
    // RE2 reads "\C" as any byte and may fail further on; Go stops at the
    // "\C" when that comes first.
    // The text before the "\C" decides: if it holds no fault of its own
    // (being cut short aside), the "\C" is the first one.
    if (const size_t c = firstAnyByte(pattern); c != std::string_view::npos) {
      const RE2 before(re2::StringPiece(pattern.data(), c), opts);
      const auto code = before.error_code();
      if (code == RE2::NoError || code == RE2::ErrorMissingParen || code == RE2::ErrorMissingBracket) {
        return Fail(goError("invalid escape sequence", "\\C"));
      }
    }
    return Fail(re2Error(impl->re, pattern));
  }
  if (auto err = goOnlyError(pattern)) return Fail(std::move(*err));
  if (!names.empty()) {
    impl->names = std::move(names);
  } else {
    impl->names.assign(1 + impl->re.NumberOfCapturingGroups(), std::string());
    for (const auto& [index, name] : impl->re.CapturingGroupNames()) impl->names[index] = name;
  }
  return Regex(std::move(impl));
}

Regex::Match Regex::Find(std::string_view text) const { return Find(SearchText(text)); }

Regex::Match Regex::Find(const SearchText& text) const {
  checkSize(text.text());
  const Subject s(text);
  Match m;
  if (!impl_->matchAt(s, 0, 1 + impl_->re.NumberOfCapturingGroups(), m)) return {};
  toOriginal(s, m);
  return m;
}

std::vector<Regex::Match> Regex::FindAll(std::string_view text, int limit) const {
  return FindAll(SearchText(text), limit);
}

std::vector<Regex::Match> Regex::FindAll(const SearchText& text, int limit) const {
  checkSize(text.text());
  std::vector<Match> out;
  impl_->forEach(Subject(text), limit, [&](const Match& m) { out.push_back(m); });
  return out;
}

bool Regex::MatchString(std::string_view text) const { return MatchString(SearchText(text)); }

bool Regex::MatchString(const SearchText& text) const {
  const Subject s(text);
  if (!impl_->re.Match(s.piece(), 0, s.piece().size(), RE2::UNANCHORED, nullptr, 0)) return false;
  // Only an empty match inside a character can make RE2's answer wrong.
  Match m;
  return s.ascii() || impl_->matchAt(s, 0, 1, m);
}

std::string Regex::ReplaceAll(std::string_view text,
                              const std::function<std::string(std::string_view, const Match&)>& repl) const {
  checkSize(text);
  std::string out;
  size_t last = 0;
  impl_->forEach(Subject(SearchText(text)), -1, [&](const Match& m) {
    out.append(text.substr(last, static_cast<size_t>(m[0].first) - last));
    out += repl(text, m);
    last = static_cast<size_t>(m[0].second);
  });
  out.append(text.substr(last));
  return out;
}

int Regex::NumGroups() const { return impl_->re.NumberOfCapturingGroups(); }

const std::vector<std::string>& Regex::GroupNames() const { return impl_->names; }

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

}  // namespace platform
