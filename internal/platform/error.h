#pragma once
// Errors are values. An Error carries a German text, optionally the error it
// wraps, an identity that sentinels are compared by, and an optional RPC code.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text);

  // An error whose text is `text` (which already holds the cause's text, as
  // "Schritt 2: " + cause.Text() would) and which wraps `cause`.
  static Error Wrapped(std::string text, const Error& cause);
  // Shorthand for the common "prefix: %w" form: text is prefix + cause.Text().
  static Error Wrap(const std::string& prefix, const Error& cause);
  // An error that carries an RPC code (a plugin's error answer).
  static Error WithCode(std::string text, int64_t code);

  [[nodiscard]] const std::string& Text() const { return impl_->text; }
  // The wrapped error, or null.
  [[nodiscard]] const Error* Cause() const { return impl_->cause.get(); }
  [[nodiscard]] std::optional<int64_t> Code() const { return impl_->code; }

  // Identity: true only for this very error value or a copy of it. Wrappers
  // and other errors with the same text are different errors.
  [[nodiscard]] bool Is(const Error& sentinel) const { return impl_ == sentinel.impl_; }

 private:
  struct Impl {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::optional<int64_t> code;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

template <class T>
using Result = std::expected<T, Error>;
// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

// `return platform::Fail("text");` inside a function returning Result/Status.
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

// The text of an error as printed by %v: "<nil>" for success.
inline std::string ErrorText(const Status& s) { return s ? std::string("<nil>") : s.error().Text(); }

}  // namespace platform
