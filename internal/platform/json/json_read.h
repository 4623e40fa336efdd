#pragma once
// Decoding of JSON text into C++ records, in two dialects of one engine.
//
// The strict dialect (the default) has the reading rules of Go's
// encoding/json plus rejection of unknown keys:
//  - only the first JSON value of the input is read, text after it is ignored;
//  - an object key names a record field exactly, else without regard to case
//    (ASCII letters, plus U+212A KELVIN SIGN ~ k and U+017F LONG S ~ s as Go
//    folds them); a key that names no field is an error at every level;
//  - members are applied in document order, so of duplicate keys the last wins;
//  - null leaves a string, bool or number untouched and empties a vector,
//    map, optional or generic value;
//  - a value of the wrong JSON type is an error naming its path and both types;
//  - int64 fields take only JSON integers in range (1e3, 1.0 are rejected);
//  - generic values (nlohmann::json) keep their types, numbers as double;
//  - invalid UTF-8 and lone surrogate escapes inside strings become U+FFFD.
// Error texts are English and start with "json: ", then the path of the value
// if it is not the top one, e.g. `json: rules.resolve[2]: unknown field "mach"`.
//
// The Go dialect is Go's decoder itself, for peers that expect its words:
// unknown keys are skipped, syntax errors are Go's texts without a position
// ("invalid character 'x' after object key"), numbers are not range-checked
// until read, and type errors read "json: cannot unmarshal number into Go
// struct field rpcMsg.method of type string". Both dialects share the
// scanner, the string rules, the key match and the binder below.
//
// A record type takes part by a function found by argument-dependent lookup:
//
//   platform::Status ReadJSON(const platform::json::Value& v, Step& s) {
//     return v.ReadFields({{"get", s.Get}, {"follow", s.Follow}, {"result", s.Result}});
//   }
//
// after which Decode(text, step) and fields of type Step, std::vector<Step>,
// std::optional<Step> or std::map<std::string, Step> work. For the Go dialect
// a record also names its Go type: v.ReadFields({"Step", "rules.Step"}, {...}).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/platform/error.h"

namespace platform::json {

// Deeper nesting is refused: the recursive copy, comparison and output of
// nlohmann values downstream need stack in proportion to depth, and 1000
// levels stay far below 8 MiB even in sanitizer builds.
inline constexpr int kMaxDepth = 1000;
// Go's scanner refuses deeper nesting than this.
inline constexpr size_t kMaxWireDepth = 10000;

// The two ways of reading described above.
enum class Dialect : uint8_t { kStrict, kGo };

// Checks that `text` is exactly one JSON value with optional blanks around
// it, nesting at most kMaxWireDepth levels. Fails with Go's syntax error text.
// When `canonical` is given, it is set to whether the text is already as the
// writer puts it on the wire (no blanks outside strings, no <, >, &, U+2028 or
// U+2029 to escape), i.e. whether it can be copied instead of compacted.
[[nodiscard]] Status CheckJSON(std::string_view text, bool* canonical = nullptr);

class Document;
class Field;
class Value;

// A record's Go names for the texts of the Go dialect: "HTTPParams" and
// "process.HTTPParams".
struct Record {
  std::string_view name;
  std::string_view type;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The Go type named in the Go dialect's errors for a field of type T, where
// it follows from T; other fields name theirs.
template <class T>
constexpr std::string_view GoTypeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return "map[string]string";
  } else if constexpr (kIsOptional<T>) {
    return GoTypeOf<typename T::value_type>();
  } else {
    return "";
  }
}

// Where binding is, for the Go dialect's texts: the innermost record, the
// field names on the way to the value, and the Go type being filled.
class Binding {
 public:
  explicit Binding(Dialect dialect, std::string_view type = {}) : dialect_(dialect), type_(type) {}

 private:
  friend class Value;
  friend class ElementType;
  Dialect dialect_;
  std::string_view record_;
  std::vector<std::string_view> fields_;
  std::string_view type_;
};

// While it lives, the Go type being filled is the element type of the
// current one ("[]process.ResolveLink" gives "process.ResolveLink",
// "map[string]string" gives "string").
class ElementType {
 public:
  explicit ElementType(Binding* b);
  ~ElementType();
  ElementType(const ElementType&) = delete;
  ElementType& operator=(const ElementType&) = delete;

 private:
  Binding* b_;
  std::string_view outer_;
};

// One value of a Document. A cheap handle, valid while its Document lives.
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool IsNull() const { return kind() == Kind::Null; }
  // "null", "bool", "number", "string", "array" or "object".
  [[nodiscard]] std::string_view KindName() const;
  // Where the value sits, e.g. "rules.resolve[2].get"; "" for the top value.
  [[nodiscard]] std::string Path() const;
  // An error "json: <path>: <problem>" ("json: <problem>" at the top).
  [[nodiscard]] Error Problem(std::string_view problem) const;
  // The exact text of the value in the parsed input, blanks inside included.
  [[nodiscard]] std::string_view Raw() const;

  // Scalar reads; each fails if the JSON type differs, null leaves `out` as it is.
  [[nodiscard]] Status Read(std::string& out) const;
  [[nodiscard]] Status Read(bool& out) const;
  // Fails unless the number is written as an integer within int64 range.
  [[nodiscard]] Status Read(int64_t& out) const;
  // Fails for numbers beyond the double range (1e400).
  [[nodiscard]] Status Read(double& out) const;
  // Any JSON value; numbers become doubles, null becomes null. Fails only for
  // numbers beyond the double range. Of duplicate keys the last wins.
  [[nodiscard]] Status Read(nlohmann::json& out) const;

  // Arrays: element i is decoded into out[i] (which keeps earlier content, as
  // Go does), then `out` is cut to the array's length. null clears.
  template <class T>
  [[nodiscard]] Status Read(std::vector<T>& out) const;
  // null resets; otherwise decodes into the present value or a new one.
  template <class T>
  [[nodiscard]] Status Read(std::optional<T>& out) const;
  // Objects with any keys: each member is decoded into a fresh T and stored
  // under its key (replacing an earlier one). null clears.
  template <class M>
  requires std::same_as<typename M::key_type, std::string> && requires { typename M::mapped_type; }
  [[nodiscard]] Status Read(M& out) const;
  // Records, through their ReadJSON.
  template <class T>
  requires requires(const Value& v, T& t) {
    { ReadJSON(v, t) } -> std::same_as<Status>;
  }
  [[nodiscard]] Status Read(T& out) const { return ReadJSON(*this, out); }

  // Decodes an object into a record's fields (in the record's field order, which
  // decides among keys that match several fields without regard to case).
  // null leaves the record as it is; fails for a non-object, an unknown key
  // (strict dialect only; the Go dialect skips it) or the first field that
  // fails, in document order.
  [[nodiscard]] Status ReadFields(std::initializer_list<Field> fields) const;
  // The same for a record with Go names, which the Go dialect's texts show.
  [[nodiscard]] Status ReadFields(const Record& record, std::initializer_list<Field> fields) const;

  // The elements of an array or members of an object, in document order and
  // with duplicates; empty for other kinds.
  class Iterator {
   public:
    Value operator*() const { return Value(doc_, index_, bind_); }
    Iterator& operator++();
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    friend class Value;
    Iterator(const Document* doc, uint32_t index, Binding* bind) : doc_(doc), index_(index), bind_(bind) {}
    const Document* doc_;
    uint32_t index_;
    Binding* bind_;
  };
  [[nodiscard]] Iterator begin() const;
  [[nodiscard]] Iterator end() const;
  // Number of elements or members (duplicates counted); 0 for other kinds.
  [[nodiscard]] size_t size() const;
  // The key of an object member; "" otherwise.
  [[nodiscard]] std::string_view Key() const;

 private:
  friend class Document;
  Value(const Document* doc, uint32_t index, Binding* bind = nullptr) : doc_(doc), index_(index), bind_(bind) {}
  [[nodiscard]] bool goDialect() const { return bind_ != nullptr && bind_->dialect_ == Dialect::kGo; }
  // `want` names the JSON type the strict dialect expected; the Go dialect
  // names the Go type being filled. `what` is the value as the text shows it.
  [[nodiscard]] Status typeError(std::string_view want) const;
  [[nodiscard]] Status typeError(std::string_view want, std::string_view what) const;
  [[nodiscard]] Status readFields(const Record* record, std::initializer_list<Field> fields) const;

  const Document* doc_;
  uint32_t index_;
  Binding* bind_;  // null outside Decode: the strict dialect's texts
};

// Binds a JSON key to a record field for Value::ReadFields. The field may be of
// any type that Value::Read takes.
class Field {
 public:
  // `go_type` is the type the Go dialect's errors name ("int" for an int64
  // that Go holds as int, "[]process.ResolveLink" for a list of records).
  template <class T>
  Field(std::string_view key, T& target, std::string_view go_type = GoTypeOf<T>())
      : key_(key), type_(go_type), target_(&target), read_(&readInto<T>) {}
  // A raw member: the exact text of any value, null included.
  static Field Raw(std::string_view key, std::string& target) {
    Field f(key, target);
    f.read_ = &readRaw;
    return f;
  }

 private:
  friend class Value;
  template <class T>
  static Status readInto(const Value& v, void* p) {
    return v.Read(*static_cast<T*>(p));
  }
  static Status readRaw(const Value& v, void* p) {
    static_cast<std::string*>(p)->assign(v.Raw());
    return {};
  }
  std::string_view key_;
  std::string_view type_;
  void* target_;
  Status (*read_)(const Value&, void*);
};

// The parsed first value of a text.
class Document {
 public:
  // Parses the first JSON value of `data`; text after it is never looked at.
  // Fails for empty input ("json: unexpected end of input"), a syntax error or
  // an incomplete value ("json: line L, column C: ..."; columns count bytes), a
  // byte-order mark, a number beyond the double range, nesting deeper than
  // kMaxDepth, and input of 1 GiB or more.
  [[nodiscard]] static Result<Document> Parse(std::string_view data);

  struct Options {
    int maxDepth = kMaxDepth;
    // Text after the first value other than blanks fails, as it does when a
    // whole answer is decoded at once.
    bool whole = false;
    // kGo: Go's syntax error texts instead of the ones above (empty input,
    // byte-order marks and NUL bytes are plain syntax errors there), and
    // numbers beyond the double range are taken.
    Dialect dialect = Dialect::kStrict;
  };
  // Parse with other limits; the same failures.
  [[nodiscard]] static Result<Document> Parse(std::string_view data, const Options& opts);
  // Parse without copying `data`, which must then outlive the Document.
  [[nodiscard]] static Result<Document> Borrow(std::string_view data, const Options& opts);

  [[nodiscard]] Value Root() const { return Value(this, 0); }
  // The top value for decoding into records, with the texts of `bind`.
  [[nodiscard]] Value Root(Binding* bind) const { return Value(this, 0, bind); }

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document();

  struct Node;  // flat, index-linked storage: no recursion to free deep trees

 private:
  friend class Value;
  friend class Value::Iterator;
  friend struct Builder;
  Document() = default;
  [[nodiscard]] static Result<Document> parse(std::string_view data, const Options& opts, bool borrow);
  [[nodiscard]] std::string_view source() const {
    return borrowed_ != nullptr ? std::string_view(borrowed_, borrowed_size_) : std::string_view(own_);
  }
  std::vector<Node> nodes_;
  std::string own_;                 // the parsed text, unless borrowed
  const char* borrowed_ = nullptr;  // the caller's text
  size_t borrowed_size_ = 0;
  std::string text_;  // strings and keys that differ from their text, by offset
};

// Parses the first JSON value of `data` (all of it with opts.whole) and
// decodes it into `out`: a syntax error wins over any type error.
template <class T>
[[nodiscard]] Status Decode(std::string_view data, T& out, const Document::Options& opts) {
  auto doc = Document::Borrow(data, opts);
  if (!doc) return std::unexpected(doc.error());
  Binding bind(opts.dialect, GoTypeOf<T>());
  return doc->Root(&bind).Read(out);
}

template <class T>
[[nodiscard]] Status Decode(std::string_view data, T& out) {
  return Decode(data, out, Document::Options{});
}

template <class T>
Status Value::Read(std::vector<T>& out) const {
  if (IsNull()) {
    out.clear();
    return {};
  }
  if (kind() != Kind::Array) return typeError("array");
  const ElementType elements(bind_);
  out.resize(size());
  size_t i = 0;
  for (Value elem : *this) {
    if (auto st = elem.Read(out[i++]); !st) return st;
  }
  return {};
}

template <class T>
Status Value::Read(std::optional<T>& out) const {
  if (IsNull()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return Read(*out);
}

template <class M>
requires std::same_as<typename M::key_type, std::string> && requires { typename M::mapped_type; }
Status Value::Read(M& out) const {
  if (IsNull()) {
    out.clear();
    return {};
  }
  if (kind() != Kind::Object) return typeError("object");
  const ElementType elements(bind_);
  for (Value member : *this) {
    typename M::mapped_type elem{};
    if (auto st = member.Read(elem); !st) return st;
    out.insert_or_assign(std::string(member.Key()), std::move(elem));
  }
  return {};
}

}  // namespace platform::json
