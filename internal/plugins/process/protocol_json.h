#pragma once
// The JSON reading rules of the plugin protocol, which are those of Go's
// decoder and unlike the manifest's strict reader:
//  - the whole input is checked first (one value, blanks around it, at most
//    10000 levels deep), and a syntax error wins over any type error;
//  - unknown members are skipped;
//  - a key names a field exactly, else without regard to case (ASCII letters,
//    U+212A with k, U+017F with s); members apply in document order;
//  - null leaves strings, numbers, booleans and plain records untouched and
//    resets optional members, maps and lists;
//  - invalid UTF-8 and lone surrogate escapes in strings read as U+FFFD;
//  - raw members keep the exact text of their value.
// Error texts are Go's ("json: cannot unmarshal number into Go struct field
// rpcMsg.method of type string", "invalid character 'x' after object key"),
// so a plugin sees the words the host always used.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace plugins::process {

// Nesting limit of the check, as in Go's scanner.
inline constexpr size_t kMaxJSONDepth = 10000;

// Checks that `text` is exactly one JSON value with optional blanks around
// it. Fails with Go's syntax error text. When `canonical` is given, it is set
// to whether the text is already as the writer puts it on the wire (no blanks
// outside strings, no <, >, &, U+2028 or U+2029 to escape), i.e. whether it
// can be copied instead of compacted.
[[nodiscard]] platform::Status CheckJSON(std::string_view text, bool* canonical = nullptr);

// Appends the JSON string literal for `s` as the writer puts it (HTML-safe
// escapes, U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd), copying runs
// that need no escape whole: for texts of megabytes, such as a base64 body.
void AppendWireString(std::string& out, std::string_view s);

// The value of a string literal (`lit` with its quotes, known to be valid),
// escapes resolved, invalid UTF-8 and lone surrogates as U+FFFD.
[[nodiscard]] std::string UnquoteJSON(std::string_view lit);

// Go's case-insensitive match of an object key against an ASCII field name.
[[nodiscard]] bool FoldEqual(std::string_view key, std::string_view field);

// One value inside a checked text, without blanks around it.
class WireValue {
 public:
  explicit WireValue(std::string_view text) : text_(text) {}
  [[nodiscard]] std::string_view Text() const { return text_; }
  // "string", "number", "bool", "array", "object" or "null", as Go names them
  // in type errors.
  [[nodiscard]] std::string_view Kind() const;
  [[nodiscard]] bool IsNull() const { return text_.front() == 'n'; }

  // Calls f(key, value) for each member of an object or element of an array
  // (key empty), in document order; stops at the first failure.
  [[nodiscard]] platform::Status Each(
      const std::function<platform::Status(std::string_view key, WireValue value)>& f) const;

 private:
  std::string_view text_;
};

// Where a value is being decoded, for the texts of type errors: the
// innermost record and the member names on the way to the value.
class DecodeScope {
 public:
  // "json: cannot unmarshal <what> into Go struct field S.a.b of type <type>",
  // or "... into Go value of type <type>" outside any record.
  [[nodiscard]] platform::Error TypeError(std::string_view what, std::string_view type) const;

 private:
  friend class WireRecord;
  std::string_view record_;
  std::vector<std::string_view> fields_;
};

// Binds a JSON key to a destination for WireRecord::Read.
class WireField {
 public:
  using Reader = std::function<platform::Status(WireValue, DecodeScope&)>;
  WireField(std::string_view key, Reader read) : key_(key), read_(std::move(read)) {}
  WireField(std::string_view key, std::string& out);
  WireField(std::string_view key, bool& out);
  WireField(std::string_view key, std::optional<bool>& out);
  WireField(std::string_view key, std::map<std::string, std::string>& out);
  // A raw member: the exact text of any value, null included.
  static WireField Raw(std::string_view key, std::string& out);
  // `go_type` is "int" or "int64", for error texts.
  WireField(std::string_view key, int64_t& out, std::string_view go_type);

 private:
  friend class WireRecord;
  std::string_view key_;
  Reader read_;
};

// A record as Go decodes a struct. `name` is its Go name ("HTTPParams"),
// `type` its qualified one ("process.HTTPParams").
class WireRecord {
 public:
  WireRecord(std::string_view name, std::string_view type) : name_(name), type_(type) {}
  // Decodes an object member by member; null leaves everything as it is;
  // other kinds fail with a type error.
  [[nodiscard]] platform::Status Read(WireValue v, DecodeScope& scope, std::initializer_list<WireField> fields) const;
  [[nodiscard]] std::string_view Type() const { return type_; }

 private:
  std::string_view name_;
  std::string_view type_;
};

// Decodes the whole of `text` through read(value, scope): the check first,
// then the value.
[[nodiscard]] platform::Status DecodeWire(std::string_view text,
                                          const std::function<platform::Status(WireValue, DecodeScope&)>& read);

}  // namespace plugins::process
