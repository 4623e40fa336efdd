#pragma once
// Strict decoding of JSON text into C++ records, with the reading rules of
// Go's encoding/json plus rejection of unknown keys:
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
// A record type takes part by a function found by argument-dependent lookup:
//
//   platform::Status ReadJSON(const platform::json::Value& v, Step& s) {
//     return v.ReadFields({{"get", s.Get}, {"follow", s.Follow}, {"result", s.Result}});
//   }
//
// after which Decode(text, step) and fields of type Step, std::vector<Step>,
// std::optional<Step> or std::map<std::string, Step> work.

#include <concepts>
#include <cstdint>
#include <initializer_list>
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

class Document;
class Field;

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
  [[nodiscard]] Status Read(T& out) const {
    return ReadJSON(*this, out);
  }

  // Decodes an object into a record's fields (in the record's field order, which
  // decides among keys that match several fields without regard to case).
  // null leaves the record as it is; fails for a non-object, an unknown key or
  // the first field that fails, in document order.
  [[nodiscard]] Status ReadFields(std::initializer_list<Field> fields) const;

  // The elements of an array or members of an object, in document order and
  // with duplicates; empty for other kinds.
  class Iterator {
   public:
    Value operator*() const { return Value(doc_, index_); }
    Iterator& operator++();
    bool operator==(const Iterator& o) const { return index_ == o.index_; }

   private:
    friend class Value;
    Iterator(const Document* doc, uint32_t index) : doc_(doc), index_(index) {}
    const Document* doc_;
    uint32_t index_;
  };
  [[nodiscard]] Iterator begin() const;
  [[nodiscard]] Iterator end() const;
  // Number of elements or members (duplicates counted); 0 for other kinds.
  [[nodiscard]] size_t size() const;
  // The key of an object member; "" otherwise.
  [[nodiscard]] std::string_view Key() const;

 private:
  friend class Document;
  Value(const Document* doc, uint32_t index) : doc_(doc), index_(index) {}
  [[nodiscard]] Status typeError(std::string_view want) const;

  const Document* doc_;
  uint32_t index_;
};

// Binds a JSON key to a record field for Value::ReadFields. The field may be of
// any type that Value::Read takes.
class Field {
 public:
  template <class T>
  Field(std::string_view key, T& target) : key_(key), target_(&target), read_(&readInto<T>) {}

 private:
  friend class Value;
  template <class T>
  static Status readInto(const Value& v, void* p) {
    return v.Read(*static_cast<T*>(p));
  }
  std::string_view key_;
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
  };
  // Parse with other limits; the same failures.
  [[nodiscard]] static Result<Document> Parse(std::string_view data, const Options& opts);

  [[nodiscard]] Value Root() const { return Value(this, 0); }

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document();

  struct Node;  // flat, index-linked storage: no recursion to free deep trees

 private:
  friend class Value;
  friend class Value::Iterator;
  friend struct Builder;
  Document() = default;
  std::vector<Node> nodes_;
  std::string text_;  // strings, keys and number literals, referenced by offset
};

// Parses the first JSON value of `data` and decodes it into `out`.
template <class T>
[[nodiscard]] Status Decode(std::string_view data, T& out) {
  auto doc = Document::Parse(data);
  if (!doc) return std::unexpected(doc.error());
  return doc->Root().Read(out);
}

template <class T>
Status Value::Read(std::vector<T>& out) const {
  if (IsNull()) {
    out.clear();
    return {};
  }
  if (kind() != Kind::Array) return typeError("array");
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
  for (Value member : *this) {
    typename M::mapped_type elem{};
    if (auto st = member.Read(elem); !st) return st;
    out.insert_or_assign(std::string(member.Key()), std::move(elem));
  }
  return {};
}

}  // namespace platform::json
