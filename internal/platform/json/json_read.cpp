#include "internal/platform/json/json_read.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"

namespace platform::json {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Node links and text offsets are 32-bit.
constexpr size_t kMaxInput = size_t{1} << 30;

enum class Num : uint8_t { Int, Uint, Float };

}  // namespace

struct Document::Node {
  Value::Kind kind = Value::Kind::Null;
  Num num = Num::Int;
  bool boolean = false;
  bool neg_zero = false;  // the literal was "-0", which Go reads as a float -0
  uint32_t parent = kNone;
  uint32_t first = kNone;  // first child
  uint32_t next = kNone;   // next sibling
  uint32_t count = 0;      // children
  uint32_t key_off = 0, key_len = 0;
  uint32_t text_off = 0, text_len = 0;  // string value, or a float's literal
  union {
    int64_t i;
    uint64_t u;
    double d;
  } n{};
};

Document::~Document() = default;

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Go's decoder turns invalid UTF-8 and lone surrogate escapes inside strings
// into U+FFFD where nlohmann/json rejects them, so such input is rewritten
// before parsing. The scan also records which number literals are "-0" (the
// SAX interface reports those as integer 0) by their ordinal.
struct Prepared {
  std::string text;            // rewritten input; empty if unchanged
  std::vector<size_t> grown;   // positions in `text` of each 1-to-3-byte replacement
  std::vector<size_t> neg_zero;  // ordinals of number literals written "-0"

  // The offset in the original input of offset `pos` of the parsed text.
  [[nodiscard]] size_t original(size_t pos) const {
    const auto k = static_cast<size_t>(std::upper_bound(grown.begin(), grown.end(), pos) - grown.begin());
    return pos - 2 * k;
  }
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a \uXXXX escape starting at s[i] ('\\'), or -1.
int escapeUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(s[k])) return -1;
    const char c = s[k];
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

Prepared prepare(std::string_view in) {
  Prepared p;
  size_t copied = 0;  // input before this is already in p.text
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    p.text.append(in.substr(copied, at - copied));
    if (with.size() == 3) p.grown.push_back(p.text.size());
    p.text.append(with);
    copied = at + len;
  };
  size_t numbers = 0;
  size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      for (++i; i < in.size() && in[i] != '"';) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b == '\\') {
          const int u = escapeUnit(in, i);
          if (u >= 0xD800 && u <= 0xDBFF) {
            const int lo = escapeUnit(in, i + 6);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              i += 12;
              continue;
            }
          }
          if (u >= 0xD800 && u <= 0xDFFF) {
            replace(i + 2, 4, "fffd");
            i += 6;
            continue;
          }
          i += 2;  // an escaped quote or backslash must not end or start anything
          continue;
        }
        if (b < 0x80) {
          ++i;
          continue;
        }
        const Rune r = DecodeRune(in.substr(i));
        if (r.cp == 0xFFFD && r.len == 1) replace(i, 1, "\xEF\xBF\xBD");
        i += r.len;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = i;
      while (i < in.size() && (std::string_view("0123456789+-.eE").find(in[i]) != std::string_view::npos)) ++i;
      if (in.substr(start, i - start) == "-0") p.neg_zero.push_back(numbers);
      ++numbers;
    } else {
      ++i;
    }
  }
  if (copied > 0) p.text.append(in.substr(copied));
  return p;
}

}  // namespace

// Builds the flat node list from nlohmann's SAX events.
struct Builder {
  using json = nlohmann::json;

  Document& doc;
  const Prepared& prep;
  std::vector<uint32_t> open;        // containers being filled
  std::vector<uint32_t> last_child;  // per open container
  std::string pending_key;
  size_t numbers = 0;
  size_t next_neg_zero = 0;
  std::optional<size_t> error_pos;
  std::string error_text;
  bool too_deep = false;
  size_t max_depth = kMaxDepth;

  uint32_t add(Value::Kind kind) {
    const auto index = static_cast<uint32_t>(doc.nodes_.size());
    Document::Node& n = doc.nodes_.emplace_back();
    n.kind = kind;
    if (!open.empty()) {
      const uint32_t parent = open.back();
      n.parent = parent;
      Document::Node& p = doc.nodes_[parent];
      if (p.kind == Value::Kind::Object) {
        n.key_off = static_cast<uint32_t>(doc.text_.size());
        n.key_len = static_cast<uint32_t>(pending_key.size());
        doc.text_ += pending_key;
      }
      if (last_child.back() == kNone) {
        p.first = index;
      } else {
        doc.nodes_[last_child.back()].next = index;
      }
      last_child.back() = index;
      ++p.count;
    }
    return index;
  }
  void setText(uint32_t index, std::string_view s) {
    Document::Node& n = doc.nodes_[index];
    n.text_off = static_cast<uint32_t>(doc.text_.size());
    n.text_len = static_cast<uint32_t>(s.size());
    doc.text_ += s;
  }
  bool number(Num kind, auto value) {
    const uint32_t index = add(Value::Kind::Number);
    Document::Node& n = doc.nodes_[index];
    n.num = kind;
    if constexpr (std::is_same_v<decltype(value), int64_t>) {
      n.n.i = value;
      if (next_neg_zero < prep.neg_zero.size() && prep.neg_zero[next_neg_zero] == numbers) {
        n.neg_zero = true;
        ++next_neg_zero;
      }
    } else if constexpr (std::is_same_v<decltype(value), uint64_t>) {
      n.n.u = value;
    } else {
      n.n.d = value;
    }
    ++numbers;
    return true;
  }
  bool begin(Value::Kind kind) {
    if (open.size() >= max_depth) {
      too_deep = true;
      return false;
    }
    const uint32_t index = add(kind);
    open.push_back(index);
    last_child.push_back(kNone);
    return true;
  }
  bool end() {
    open.pop_back();
    last_child.pop_back();
    return true;
  }

  // nlohmann's SAX interface.
  bool null() { return add(Value::Kind::Null), true; }
  bool boolean(bool v) {
    doc.nodes_[add(Value::Kind::Bool)].boolean = v;
    return true;
  }
  bool number_integer(json::number_integer_t v) { return number(Num::Int, int64_t{v}); }
  bool number_unsigned(json::number_unsigned_t v) { return number(Num::Uint, uint64_t{v}); }
  bool number_float(json::number_float_t v, const json::string_t& literal) {
    number(Num::Float, double{v});
    setText(static_cast<uint32_t>(doc.nodes_.size() - 1), literal);
    return true;
  }
  bool string(json::string_t& s) {
    setText(add(Value::Kind::String), s);
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON parser
  bool start_object(std::size_t) { return begin(Value::Kind::Object); }
  bool key(json::string_t& k) {
    pending_key = std::move(k);
    return true;
  }
  bool end_object() { return end(); }
  bool start_array(std::size_t) { return begin(Value::Kind::Array); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    error_pos = position;
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] parse error at line 1, column 2: ".
    if (const size_t p = what.find("column "); p != std::string::npos) {
      if (const size_t q = what.find(": ", p); q != std::string::npos) what.erase(0, q + 2);
    } else if (const size_t q = what.find("] "); q != std::string::npos) {
      what.erase(0, q + 2);
    }
    // The echoed token can be a whole long string or number literal.
    constexpr size_t kEcho = 40;
    if (last_token.size() > kEcho) {
      if (const size_t p = what.find(last_token); p != std::string::npos) {
        what.replace(p, last_token.size(), last_token.substr(0, kEcho) + "...");
      }
    }
    error_text = std::move(what);
    return false;
  }
};

Result<Document> Document::Parse(std::string_view data) { return Parse(data, Options{}); }

Result<Document> Document::Parse(std::string_view data, const Options& opts) {
  if (data.size() >= kMaxInput) return Fail("json: input larger than 1 GiB");
  if (std::all_of(data.begin(), data.end(), isJSONSpace)) return Fail("json: unexpected end of input");
  auto where = [&](size_t offset) {
    const std::string_view before = data.substr(0, std::min(offset, data.size()));
    const size_t nl = before.rfind('\n');
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t col = 1 + offset - (nl == std::string_view::npos ? 0 : nl + 1);
    return fmt::format("line {}, column {}", line, col);
  };
  // nlohmann/json skips a byte-order mark, Go's decoder (and JSON) does not.
  if (data.starts_with("\xEF\xBB\xBF")) {
    return Fail(fmt::format("json: {}: byte-order mark is not allowed", where(0)));
  }

  const Prepared prep = prepare(data);
  const std::string_view text = prep.text.empty() ? data : std::string_view(prep.text);
  Document doc;
  Builder b{doc, prep, {}, {}, {}, 0, 0, std::nullopt, {}, false, static_cast<size_t>(std::max(opts.maxDepth, 0))};
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                   /*strict=*/opts.whole, /*ignore_comments=*/false);
  } catch (const std::exception& e) {  // allocation failure and the like
    return Fail(std::string("json: ") + e.what());
  }
  if (ok) return doc;
  if (b.too_deep) return Fail(fmt::format("json: nesting deeper than {} levels", b.max_depth));
  const size_t pos = b.error_pos.value_or(1);
  const size_t at = prep.original(pos > 0 ? pos - 1 : 0);
  // The lexer takes a NUL byte for the end of the input.
  if (at < data.size() && data[at] == '\0') return Fail(fmt::format("json: {}: unexpected NUL byte", where(at)));
  return Fail(fmt::format("json: {}: {}", where(at), b.error_text));
}

// --- Value ---

namespace {

std::string_view kindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Number: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
  }
  return "?";
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Go's case-insensitive key match against an ASCII field name: ASCII letters
// ignore case, and the two non-ASCII runes whose fold orbit holds an ASCII
// letter (U+212A with k, U+017F with s) match that letter.
bool foldEqual(std::string_view key, std::string_view field) {
  size_t i = 0;
  size_t j = 0;
  while (i < key.size() && j < field.size()) {
    const char f = asciiLower(field[j]);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (asciiLower(key[i]) != f) return false;
      ++i;
    } else if (f == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else if (f == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == field.size();
}

}  // namespace

Value::Kind Value::kind() const { return doc_->nodes_[index_].kind; }

std::string_view Value::KindName() const { return kindName(kind()); }

std::string_view Value::Key() const {
  const auto& n = doc_->nodes_[index_];
  return std::string_view(doc_->text_).substr(n.key_off, n.key_len);
}

size_t Value::size() const {
  const auto& n = doc_->nodes_[index_];
  return n.count;
}

Value::Iterator Value::begin() const { return Iterator(doc_, doc_->nodes_[index_].first); }
Value::Iterator Value::end() const { return Iterator(doc_, kNone); }

Value::Iterator& Value::Iterator::operator++() {
  index_ = doc_->nodes_[index_].next;
  return *this;
}

std::string Value::Path() const {
  std::vector<uint32_t> chain;
  for (uint32_t i = index_; i != 0 && i != kNone; i = doc_->nodes_[i].parent) chain.push_back(i);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto& n = doc_->nodes_[*it];
    const auto& parent = doc_->nodes_[n.parent];
    if (parent.kind == Kind::Array) {
      size_t pos = 0;
      for (uint32_t c = parent.first; c != *it; c = doc_->nodes_[c].next) ++pos;
      path += fmt::format("[{}]", pos);
    } else {
      if (!path.empty()) path += '.';
      path += std::string_view(doc_->text_).substr(n.key_off, n.key_len);
    }
  }
  return path;
}

Error Value::Problem(std::string_view problem) const {
  const std::string path = Path();
  return Error(path.empty() ? fmt::format("json: {}", problem) : fmt::format("json: {}: {}", path, problem));
}

Status Value::typeError(std::string_view want) const {
  return Fail(Problem(fmt::format("expected {}, got {}", want, KindName())));
}

Status Value::Read(std::string& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::String) return typeError("string");
  out.assign(doc_->text_, n.text_off, n.text_len);
  return {};
}

Status Value::Read(bool& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Bool) return typeError("bool");
  out = n.boolean;
  return {};
}

Status Value::Read(int64_t& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Number) return typeError("64-bit integer");
  switch (n.num) {
    case Num::Int:
      out = n.n.i;
      return {};
    case Num::Uint:
      if (n.n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(n.n.u);
        return {};
      }
      return Fail(Problem(fmt::format("expected 64-bit integer, got number {}", n.n.u)));
    case Num::Float:
      return Fail(Problem(fmt::format("expected 64-bit integer, got number {}",
                                      std::string_view(doc_->text_).substr(n.text_off, n.text_len))));
  }
  return {};
}

namespace {

double asDouble(const Document::Node& n) {
  switch (n.num) {
    case Num::Int: return n.neg_zero ? -0.0 : static_cast<double>(n.n.i);
    case Num::Uint: return static_cast<double>(n.n.u);
    case Num::Float: return n.n.d;
  }
  return 0;
}

}  // namespace

Status Value::Read(double& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Number) return typeError("number");
  out = asDouble(n);  // the parser already refused literals beyond the double range
  return {};
}

Status Value::Read(nlohmann::json& out) const {
  const auto& n = doc_->nodes_[index_];
  switch (n.kind) {
    case Kind::Null: out = nullptr; break;
    case Kind::Bool: out = n.boolean; break;
    case Kind::Number: out = asDouble(n); break;
    case Kind::String: out = std::string(doc_->text_, n.text_off, n.text_len); break;
    case Kind::Array:
      out = nlohmann::json::array();
      out.get_ref<nlohmann::json::array_t&>().reserve(n.count);
      for (Value elem : *this) {
        nlohmann::json v;
        if (auto st = elem.Read(v); !st) return st;
        out.push_back(std::move(v));
      }
      break;
    case Kind::Object:
      out = nlohmann::json::object();
      for (Value member : *this) {
        nlohmann::json v;
        if (auto st = member.Read(v); !st) return st;
        out[std::string(member.Key())] = std::move(v);
      }
      break;
  }
  return {};
}

Status Value::ReadFields(std::initializer_list<Field> fields) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Object) return typeError("object");
  for (Value member : *this) {
    const std::string_view key = member.Key();
    const Field* hit = nullptr;
    for (const Field& f : fields) {
      if (f.key_ == key) {
        hit = &f;
        break;
      }
    }
    if (hit == nullptr) {
      for (const Field& f : fields) {
        if (foldEqual(key, f.key_)) {
          hit = &f;
          break;
        }
      }
    }
    if (hit == nullptr) return Fail(Problem(fmt::format("unknown field {}", Quote(key))));
    if (auto st = hit->read_(member, hit->target_); !st) return st;
  }
  return {};
}

}  // namespace platform::json
