#include "internal/platform/json/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/platform/json/json_internal.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"

namespace platform::json {

namespace {

using internal::SyntaxError;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Node links and text offsets are 32-bit.
constexpr size_t kMaxInput = size_t{1} << 30;

}  // namespace

struct Document::Node {
  Value::Kind kind = Value::Kind::Null;
  bool key_own = false;  // the key is in text_, not in the source
  bool str_own = false;  // the same for a string's value
  uint32_t parent = kNone;
  uint32_t first = kNone;  // first child
  uint32_t next = kNone;   // next sibling
  uint32_t count = 0;      // children
  uint32_t key_off = 0, key_len = 0;
  uint32_t str_off = 0, str_len = 0;  // a string's value
  uint32_t raw_off = 0, raw_len = 0;  // the value's text in the source
};

Document::~Document() = default;

namespace {

// A number literal as a double, as strtod reads it: out of range gives an
// infinity or (underflow) zero or a subnormal.
double toDouble(std::string_view lit) {
  double d = 0;
  const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (ec == std::errc() && end == lit.data() + lit.size()) return d;
  return std::strtod(std::string(lit).c_str(), nullptr);
}

}  // namespace

// Builds the flat node list from the scanner's tokens. Strings that are their
// own text stay in the source; the others are unquoted into text_.
struct Builder {
  Document& doc;
  std::string_view src;
  bool check_range;                  // numbers beyond the double range are refused
  std::vector<uint32_t> open;        // containers being filled
  std::vector<uint32_t> last_child;  // per open container
  bool key_own = false;
  uint32_t key_off = 0, key_len = 0;

  uint32_t offset(std::string_view token) const { return static_cast<uint32_t>(token.data() - src.data()); }

  // Where the value of string literal `lit` is: in the source or unquoted.
  void place(std::string_view lit, bool plain, bool& own, uint32_t& off, uint32_t& len) {
    if (plain) {
      own = false;
      off = offset(lit) + 1;
      len = static_cast<uint32_t>(lit.size() - 2);
      return;
    }
    own = true;
    off = static_cast<uint32_t>(doc.text_.size());
    doc.text_ += internal::Unquote(lit);
    len = static_cast<uint32_t>(doc.text_.size() - off);
  }

  uint32_t add(Value::Kind kind, uint32_t raw_off, uint32_t raw_len) {
    const auto index = static_cast<uint32_t>(doc.nodes_.size());
    Document::Node& n = doc.nodes_.emplace_back();
    n.kind = kind;
    n.raw_off = raw_off;
    n.raw_len = raw_len;
    if (!open.empty()) {
      const uint32_t parent = open.back();
      n.parent = parent;
      Document::Node& p = doc.nodes_[parent];
      if (p.kind == Value::Kind::Object) {
        n.key_own = key_own;
        n.key_off = key_off;
        n.key_len = key_len;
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

  bool Begin(char c, size_t at) {
    const uint32_t index = add(c == '{' ? Value::Kind::Object : Value::Kind::Array, static_cast<uint32_t>(at), 0);
    open.push_back(index);
    last_child.push_back(kNone);
    return true;
  }
  bool End(char, size_t at) {
    Document::Node& n = doc.nodes_[open.back()];
    n.raw_len = static_cast<uint32_t>(at + 1) - n.raw_off;
    open.pop_back();
    last_child.pop_back();
    return true;
  }
  bool Key(std::string_view lit, bool plain) {
    place(lit, plain, key_own, key_off, key_len);
    return true;
  }
  bool String(std::string_view lit, bool plain) {
    const uint32_t index = add(Value::Kind::String, offset(lit), static_cast<uint32_t>(lit.size()));
    Document::Node& n = doc.nodes_[index];
    place(lit, plain, n.str_own, n.str_off, n.str_len);
    return true;
  }
  bool Number(std::string_view lit) {
    if (check_range && !std::isfinite(toDouble(lit))) return false;
    add(Value::Kind::Number, offset(lit), static_cast<uint32_t>(lit.size()));
    return true;
  }
  bool Literal(std::string_view lit) {
    add(lit[0] == 'n' ? Value::Kind::Null : Value::Kind::Bool, offset(lit), static_cast<uint32_t>(lit.size()));
    return true;
  }
  bool Comma() { return true; }
  bool Colon() { return true; }
};

namespace {

// --- the strict dialect's syntax error texts ---
//
// These are the texts this reader has always given, worded by nlohmann/json's
// parser. It is run only after the scanner found a problem, on the input with
// its strings repaired as Go reads them (invalid UTF-8 and lone surrogate
// escapes, which that parser refuses, as U+FFFD), so that it stops where the
// scanner did.

// The repaired input and where it grew: each 1-byte replacement by 3 bytes.
struct Repaired {
  std::string text;           // empty if unchanged
  std::vector<size_t> grown;  // positions in `text` of each 1-to-3-byte replacement

  // The offset in the original input of offset `pos` of the repaired text.
  [[nodiscard]] size_t original(size_t pos) const {
    const auto k = static_cast<size_t>(std::upper_bound(grown.begin(), grown.end(), pos) - grown.begin());
    return pos - 2 * k;
  }
};

// A lenient walk, past the error too: the parser reads a whole token
// before it finds it misplaced.
Repaired repair(std::string_view in) {
  Repaired p;
  size_t copied = 0;  // input before this is already in p.text
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    p.text.append(in.substr(copied, at - copied));
    if (with.size() == 3) p.grown.push_back(p.text.size());
    p.text.append(with);
    copied = at + len;
  };
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '"') {
      ++i;
      continue;
    }
    for (++i; i < in.size() && in[i] != '"';) {
      const auto b = static_cast<unsigned char>(in[i]);
      if (b == '\\') {
        const int u = internal::escapeUnit(in, i);
        if (u >= 0xD800 && u <= 0xDBFF) {
          const int lo = internal::escapeUnit(in, i + 6);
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
  }
  if (copied > 0) p.text.append(in.substr(copied));
  return p;
}

// Takes the parser's events and keeps its error.
struct ErrorRecorder {
  using json = nlohmann::json;
  std::optional<size_t> error_pos;
  std::string error_text;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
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

std::string where(std::string_view data, size_t offset) {
  const std::string_view before = data.substr(0, std::min(offset, data.size()));
  const size_t nl = before.rfind('\n');
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t col = 1 + offset - (nl == std::string_view::npos ? 0 : nl + 1);
  return fmt::format("line {}, column {}", line, col);
}

Error strictSyntaxError(std::string_view data, bool whole, const SyntaxError& e) {
  const Repaired rep = repair(data);
  const std::string_view text = rep.text.empty() ? data : std::string_view(rep.text);
  ErrorRecorder r;
  try {
    (void)nlohmann::json::sax_parse(text.begin(), text.end(), &r, nlohmann::json::input_format_t::json,
                                    /*strict=*/whole, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {  // allocation failure and the like
    return Error(std::string("json: ") + ex.what());
  }
  if (!r.error_pos) {
    // The parser took what the scanner refused; not seen, but the place
    // is known either way.
    return Error(fmt::format("json: {}: {}", where(data, e.offset), e.text.empty() ? "number out of range" : e.text));
  }
  const size_t pos = *r.error_pos;
  const size_t at = rep.original(pos > 0 ? pos - 1 : 0);
  // The parser takes a NUL byte for the end of the input.
  if (at < data.size() && data[at] == '\0') return Error(fmt::format("json: {}: unexpected NUL byte", where(data, at)));
  return Error(fmt::format("json: {}: {}", where(data, at), r.error_text));
}

bool isBlankOnly(std::string_view data) { return std::all_of(data.begin(), data.end(), internal::isBlank); }

}  // namespace

Result<Document> Document::Parse(std::string_view data) { return parse(data, Options{}, false); }

Result<Document> Document::Parse(std::string_view data, const Options& opts) { return parse(data, opts, false); }

Result<Document> Document::Borrow(std::string_view data, const Options& opts) { return parse(data, opts, true); }

Result<Document> Document::parse(std::string_view data, const Options& opts, bool borrow) {
  const bool strict = opts.dialect == Dialect::kStrict;
  if (data.size() >= kMaxInput) return Fail("json: input larger than 1 GiB");
  if (strict) {
    if (isBlankOnly(data)) return Fail("json: unexpected end of input");
    // Go's decoder (and JSON) takes no byte-order mark.
    if (data.starts_with("\xEF\xBB\xBF")) {
      return Fail(fmt::format("json: {}: byte-order mark is not allowed", where(data, 0)));
    }
  }
  const size_t max_depth = static_cast<size_t>(std::max(opts.maxDepth, 0));
  Document doc;
  Builder b{doc, data, strict, {}, {}};
  std::expected<internal::ScanResult, SyntaxError> r;
  try {
    r = internal::Scan<internal::Stop::kStringEnd>(data, b, max_depth, opts.whole);
  } catch (const std::exception& e) {  // allocation failure and the like
    return Fail(std::string("json: ") + e.what());
  }
  if (!r) {
    if (!strict) return Fail(std::move(r.error().text));
    if (r.error().depth) return Fail(fmt::format("json: nesting deeper than {} levels", max_depth));
    return Fail(strictSyntaxError(data, opts.whole, r.error()));
  }
  if (borrow) {
    doc.borrowed_ = data.data();
    doc.borrowed_size_ = data.size();
  } else {
    doc.own_ = data.substr(0, r->end);
  }
  return doc;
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

}  // namespace

ElementType::ElementType(Binding* b) : b_(b) {
  if (b_ == nullptr) return;
  outer_ = b_->type_;
  std::string_view t = outer_;
  if (t.starts_with("[]")) {
    t.remove_prefix(2);
  } else if (t.starts_with("map[string]")) {
    t.remove_prefix(11);
  }
  b_->type_ = t;
}

ElementType::~ElementType() {
  if (b_ != nullptr) b_->type_ = outer_;
}

Value::Kind Value::kind() const { return doc_->nodes_[index_].kind; }

std::string_view Value::KindName() const { return kindName(kind()); }

std::string_view Value::Key() const {
  const auto& n = doc_->nodes_[index_];
  return (n.key_own ? std::string_view(doc_->text_) : doc_->source()).substr(n.key_off, n.key_len);
}

std::string_view Value::Raw() const {
  const auto& n = doc_->nodes_[index_];
  return doc_->source().substr(n.raw_off, n.raw_len);
}

size_t Value::size() const {
  const auto& n = doc_->nodes_[index_];
  return n.count;
}

Value::Iterator Value::begin() const { return Iterator(doc_, doc_->nodes_[index_].first, bind_); }
Value::Iterator Value::end() const { return Iterator(doc_, kNone, bind_); }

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
      path += Value(doc_, *it).Key();
    }
  }
  return path;
}

Error Value::Problem(std::string_view problem) const {
  const std::string path = Path();
  return Error(path.empty() ? fmt::format("json: {}", problem) : fmt::format("json: {}: {}", path, problem));
}

Status Value::typeError(std::string_view want) const { return typeError(want, KindName()); }

Status Value::typeError(std::string_view want, std::string_view what) const {
  if (!goDialect()) return Fail(Problem(fmt::format("expected {}, got {}", want, what)));
  if (bind_->record_.empty() && bind_->fields_.empty()) {
    return Fail(fmt::format("json: cannot unmarshal {} into Go value of type {}", what, bind_->type_));
  }
  return Fail(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what, bind_->record_,
                          fmt::join(bind_->fields_, "."), bind_->type_));
}

Status Value::Read(std::string& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::String) return typeError("string");
  out.assign((n.str_own ? std::string_view(doc_->text_) : doc_->source()).substr(n.str_off, n.str_len));
  return {};
}

Status Value::Read(bool& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Bool) return typeError("bool");
  out = doc_->source()[n.raw_off] == 't';
  return {};
}

Status Value::Read(int64_t& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Number) return typeError("64-bit integer");
  const std::string_view lit = Raw();
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (ec != std::errc() || end != lit.data() + lit.size()) {
    return typeError("64-bit integer", fmt::format("number {}", lit));
  }
  out = v;
  return {};
}

Status Value::Read(double& out) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Number) return typeError("number");
  out = toDouble(Raw());  // the strict parser already refused literals beyond the double range
  return {};
}

Status Value::Read(nlohmann::json& out) const {
  const auto& n = doc_->nodes_[index_];
  switch (n.kind) {
    case Kind::Null: out = nullptr; break;
    case Kind::Bool: out = doc_->source()[n.raw_off] == 't'; break;
    case Kind::Number: out = toDouble(Raw()); break;
    case Kind::String: {
      std::string s;
      (void)Read(s);
      out = std::move(s);
      break;
    }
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

Status Value::ReadFields(std::initializer_list<Field> fields) const { return readFields(nullptr, fields); }

Status Value::ReadFields(const Record& record, std::initializer_list<Field> fields) const {
  return readFields(&record, fields);
}

Status Value::readFields(const Record* record, std::initializer_list<Field> fields) const {
  const auto& n = doc_->nodes_[index_];
  if (n.kind == Kind::Null) return {};
  if (n.kind != Kind::Object) {
    if (goDialect() && record != nullptr) {
      const std::string_view outer = bind_->type_;
      bind_->type_ = record->type;
      auto st = typeError("object");
      bind_->type_ = outer;
      return st;
    }
    return typeError("object");
  }
  const bool go = goDialect();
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
        if (internal::FoldEqual(key, f.key_)) {
          hit = &f;
          break;
        }
      }
    }
    if (hit == nullptr) {
      if (go) continue;
      return Fail(Problem(fmt::format("unknown field {}", Quote(key))));
    }
    if (!go) {
      if (auto st = hit->read_(member, hit->target_); !st) return st;
      continue;
    }
    // Go names the innermost record and the fields on the way to the value.
    const std::string_view outer_record = bind_->record_;
    const std::string_view outer_type = bind_->type_;
    const size_t depth = bind_->fields_.size();
    if (record != nullptr) bind_->record_ = record->name;
    bind_->fields_.push_back(hit->key_);
    bind_->type_ = hit->type_;
    auto st = hit->read_(member, hit->target_);
    bind_->record_ = outer_record;
    bind_->type_ = outer_type;
    bind_->fields_.resize(depth);
    if (!st) return st;
  }
  return {};
}

}  // namespace platform::json
