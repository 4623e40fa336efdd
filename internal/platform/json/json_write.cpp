/*
 * Produces compact JSON text in three ways: from a value tree (JSONMarshal), from raw JSON text
 * (JSONCompact) and piece by piece through JSONWriter. Plain strings pass through appendEscaped
 * and floating-point numbers through JSONNumber, while raw text goes through the scanner into a
 * Compactor that keeps number text and existing escapes. JSONWriter tracks open containers on a
 * stack of frames: each value first goes through BeforeValue, which checks that it may stand there
 * and, in an array, places the comma. Wrong call order throws at once, but a value that can't be
 * written is remembered and comes out of Finish.
 */
#include "internal/platform/json/json_write.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/platform/json/json_internal.h"
#include "internal/platform/json/json_read.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/text/text.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// Matches the nesting limit of the decoders on the other end of the wire.
constexpr size_t kMaxDepth = json::kMaxWireDepth;

// The inside of the string literal for `s`. Runs without a byte to look at
// are copied whole: strings of megabytes, such as a base64 body, are common.
void appendEscaped(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  size_t i = 0;
  while (true) {
    const size_t run = json::internal::plainPrefix<json::internal::Stop::kWireForm>(s, i);
    out.append(s, i, run);
    i += run;
    if (i >= s.size()) return;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // other controls, <, > and &
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s.substr(i));
    // A bad byte decodes to U+FFFD with length 1, while a real U+FFFD takes three bytes and is
    // copied as it is below.
    if (r.cp == 0xFFFD && r.len == 1) {
      out += "\\ufffd";
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      // Line and paragraph separators end lines in JavaScript source.
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, r.len);
    }
    i += r.len;
  }
}

}  // namespace

void AppendJSONQuote(std::string& out, std::string_view s) {
  out += '"';
  appendEscaped(out, s);
  out += '"';
}

std::string JSONQuote(std::string_view s) {
  std::string out;
  AppendJSONQuote(out, s);
  return out;
}

std::string JSONEscape(std::string_view s) {
  std::string out;
  appendEscaped(out, s);
  return out;
}

Result<std::string> JSONNumber(double f) {
  if (std::isnan(f) || std::isinf(f)) {
    return Fail(fmt::format("JSON: Zahl nicht darstellbar: {}", std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf"));
  }
  // Shortest round-trip digits come from the scientific form; the plain form
  // is laid out from them, because std::to_chars in fixed form would print
  // the exact binary value of large numbers instead of the shortest digits.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const double abs = std::fabs(f);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::string out(sci);
    // Exponents are not padded: "e-07" becomes "e-7" (a positive exponent
    // here has at least two digits anyway).
    const size_t n = out.size();
    // For "1e-07" n is 5, so the tests look at 'e', '-' and '0' and erase(3, 1) gives "1e-7". With
    // three exponent digits, as in "5e-324", out[n - 4] is '-' and nothing is cut.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  std::string out;
  // Testing the text and not f < 0 keeps the sign of negative zero.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // std::from_chars takes a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int nd = static_cast<int>(digits.size());
  // 1234.5 has the scientific form 1.2345e+03: digits 12345, nd 5 and dp 4, so four digits go
  // before the point and one after it.
  const int dp = exp + 1;  // digits before the decimal point
  if (dp > 0) {
    // Places past the last digit are filled with zeros: 1e20 has nd 1 and dp 21, a 1 with 20 zeros
    // after it.
    for (int k = 0; k < dp; ++k) out += k < nd ? digits[static_cast<size_t>(k)] : '0';
  } else {
    out += '0';
  }
  if (nd > dp) {
    out += '.';
    // A negative k is a zero between the point and the first digit: 1.2e-6 has dp -5, so five
    // zeros come before 12.
    for (int k = dp; k < nd; ++k) out += k < 0 ? '0' : digits[static_cast<size_t>(k)];
  }
  return out;
}

namespace {

// Writes the scanned tokens again without the blanks between them, strings
// with what the writer escapes escaped and every other byte kept.
struct Compactor {
  std::string& out;

  bool Begin(char c, size_t) {
    out += c;
    return true;
  }
  bool End(char c, size_t) {
    out += c;
    return true;
  }
  bool Key(std::string_view lit, bool) { return String(lit, false); }
  bool String(std::string_view lit, bool) {
    size_t i = 0;
    while (true) {
      const size_t run = json::internal::plainPrefix<json::internal::Stop::kWireForm>(lit.substr(0, lit.size() - 1), i);
      out.append(lit, i, run);
      i += run;
      if (i + 1 >= lit.size()) break;
      const auto b = static_cast<unsigned char>(lit[i]);
      // Raw control bytes need no branch here, because the scan has refused them.
      if (b == '<' || b == '>' || b == '&') {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        ++i;
      } else if (b == 0xE2 && i + 2 < lit.size() && lit[i + 1] == '\x80' &&
                 (lit[i + 2] == '\xA8' || lit[i + 2] == '\xA9')) {
        out += lit[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else if (b == '\\') {
        out.append(lit, i, 2);  // an escape stays as it is; \u is followed by hex digits only
        i += 2;
      } else {
        out += lit[i++];  // the opening quote, other non-ASCII bytes
      }
    }
    out += '"';
    return true;
  }
  bool Number(std::string_view lit) {
    out += lit;
    return true;
  }
  bool Literal(std::string_view lit) {
    out += lit;
    return true;
  }
  bool Comma() {
    out += ',';
    return true;
  }
  bool Colon() {
    out += ':';
    return true;
  }
};

// Works depth first and appends straight to out, so a failure leaves the text written up to then
// in place; depth is the number of containers around v.
Status AppendGeneric(std::string& out, const nlohmann::json& v, size_t depth) {
  using T = nlohmann::json::value_t;
  auto number = [&out](double d) -> Status {
    auto n = JSONNumber(d);
    if (!n) return std::unexpected(n.error());
    out += *n;
    return {};
  };
  switch (v.type()) {
    case T::null: out += "null"; return {};
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    // Going through double rounds large integers: 9007199254740993 (2^53 + 1) comes out as
    // 9007199254740992.
    case T::number_integer: return number(static_cast<double>(v.get<int64_t>()));
    case T::number_unsigned: return number(static_cast<double>(v.get<uint64_t>()));
    case T::number_float: return number(v.get<double>());
    case T::string: AppendJSONQuote(out, v.get_ref<const std::string&>()); return {};
    case T::binary: {
      const auto& bin = v.get_binary();
      out += '"';
      // The base64 alphabet has no character that needs an escape, so the text goes between the
      // quotes directly.
      out += Base64Encode(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
      out += '"';
      return {};
    }
    case T::array:
    case T::object: {
      // With a limit of 10000, a container inside 9999 others is written and the next one down is
      // refused; scalars are not counted.
      if (depth >= kMaxDepth) return Fail("JSON: zu tief verschachtelt");
      const bool object = v.is_object();
      out += object ? '{' : '[';
      bool first = true;
      // The object type keeps its keys in a std::map, so iteration is in byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (object) {
          AppendJSONQuote(out, it.key());
          out += ':';
        }
        if (auto s = AppendGeneric(out, it.value(), depth + 1); !s) return s;
      }
      out += object ? '}' : ']';
      return {};
    }
    case T::discarded: break;
  }
  return Fail("JSON: ungültiger Wert");
}

}  // namespace

Result<std::string> JSONCompact(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  Compactor c{out};
  auto r = json::internal::Scan<json::internal::Stop::kValidString>(raw, c, kMaxDepth, true);
  if (r) return out;
  const json::internal::SyntaxError& e = r.error();
  if (e.depth) return Fail("ungültiges JSON: zu tief verschachtelt");
  if (e.offset >= raw.size()) return Fail("ungültiges JSON: unerwartetes Ende");
  return Fail(
      fmt::format("ungültiges JSON: unerwartetes Zeichen {} bei Byte {}", Quote(raw.substr(e.offset, 1)), e.offset));
}

Result<std::string> JSONMarshal(const nlohmann::json& v) {
  std::string out;
  // On failure the partial text in out is dropped.
  if (auto s = AppendGeneric(out, v, 0); !s) return std::unexpected(s.error());
  return out;
}

// JSONWriter

void JSONWriter::BeforeValue() {
  if (stack_.empty()) {
    // top_done_ is cleared only by Finish, so one writer can build several texts in turn.
    if (top_done_) throw std::logic_error("JSONWriter: second top-level value");
    top_done_ = true;
    return;
  }
  Frame& f = stack_.back();
  if (f.object) {
    // Key has already written the comma and the colon, so in an object only the mark is used up
    // here.
    if (!f.key_done) throw std::logic_error("JSONWriter: value without key");
    f.key_done = false;
    return;
  }
  if (!f.empty) out_ += ',';
  f.empty = false;
}

void JSONWriter::Close(bool object) {
  // key_done still set means that the last key got no value.
  if (stack_.empty() || stack_.back().object != object || stack_.back().key_done) {
    throw std::logic_error("JSONWriter: unbalanced end");
  }
  stack_.pop_back();
  out_ += object ? '}' : ']';
}

JSONWriter& JSONWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  // Pushed after BeforeValue, which has to see the enclosing frame and not this new one.
  stack_.push_back({.object = true});
  return *this;
}

JSONWriter& JSONWriter::EndObject() {
  Close(true);
  return *this;
}

JSONWriter& JSONWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  stack_.push_back({.object = false});
  return *this;
}

JSONWriter& JSONWriter::EndArray() {
  Close(false);
  return *this;
}

JSONWriter& JSONWriter::Key(std::string_view key) {
  if (stack_.empty() || !stack_.back().object || stack_.back().key_done) {
    throw std::logic_error("JSONWriter: key outside an object");
  }
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  // Clearing empty makes the next key write a comma; key_done lets BeforeValue accept exactly one
  // value for this key.
  f.empty = false;
  f.key_done = true;
  AppendJSONQuote(out_, key);
  out_ += ':';
  return *this;
}

JSONWriter& JSONWriter::String(std::string_view s) {
  BeforeValue();
  AppendJSONQuote(out_, s);
  return *this;
}

JSONWriter& JSONWriter::Int(int64_t v) {
  BeforeValue();
  out_ += fmt::format("{}", v);
  return *this;
}

JSONWriter& JSONWriter::Uint(uint64_t v) {
  BeforeValue();
  out_ += fmt::format("{}", v);
  return *this;
}

JSONWriter& JSONWriter::Float(double v) {
  // A failed number adds no text, but BeforeValue has already moved the state on, so later calls
  // still fit; only the first error is kept.
  BeforeValue();
  auto n = JSONNumber(v);
  if (n) {
    out_ += *n;
  } else if (!err_) {
    err_ = n.error();
  }
  return *this;
}

JSONWriter& JSONWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JSONWriter& JSONWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JSONWriter& JSONWriter::Bytes(std::string_view data) {
  BeforeValue();
  out_ += '"';
  out_ += Base64Encode(data);
  out_ += '"';
  return *this;
}

JSONWriter& JSONWriter::Raw(std::string_view json) {
  BeforeValue();
  // Compacted by itself first, so broken text never reaches out_, and the nesting limit counts
  // from the root of this value, not of the whole text.
  auto c = JSONCompact(json);
  if (c) {
    out_ += *c;
  } else if (!err_) {
    err_ = c.error();
  }
  return *this;
}

JSONWriter& JSONWriter::Value(const nlohmann::json& v) {
  BeforeValue();
  auto m = JSONMarshal(v);
  if (m) {
    out_ += *m;
  } else if (!err_) {
    err_ = m.error();
  }
  return *this;
}

JSONWriter& JSONWriter::StringMap(const std::map<std::string, std::string>& m) {
  BeginObject();
  for (const auto& [k, v] : m) Key(k).String(v);
  return EndObject();
}

JSONWriter& JSONWriter::StringArray(std::span<const std::string> items) {
  BeginArray();
  for (const auto& s : items) String(s);
  return EndArray();
}

Result<std::string> JSONWriter::Finish() {
  if (!stack_.empty() || !top_done_) throw std::logic_error("JSONWriter: incomplete value");
  top_done_ = false;
  std::string out = std::move(out_);
  // A moved-from string has unspecified content, so it is cleared for the next text.
  out_.clear();
  if (err_) {
    Error err = *err_;
    // Without the reset the next text would fail with this old error.
    err_.reset();
    return Fail(std::move(err));
  }
  return out;
}

}  // namespace platform
