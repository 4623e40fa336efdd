#pragma once
// Cancellation contexts: a deadline on the monotonic clock plus explicit
// cancellation, passed down to every blocking operation. A context ends once,
// for the first of: its cancel function, its deadline, the end of its parent.
// Copies share one state; all operations are safe from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "internal/platform/error.h"

namespace platform {

namespace detail {
struct ContextState;
// For tests: waits at most `limit` until no deadline is pending and the
// deadline thread has ended; returns whether that happened.
bool WaitTimerIdle(std::chrono::steady_clock::duration limit);
}  // namespace detail

// What Err() returns; compare with Error::Is.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

struct ExpiringContext;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never ends, has no deadline.
  Context() = default;

  // Whether the context has ended (cancelled, or its deadline has passed).
  [[nodiscard]] bool Done() const;
  // Success while the context runs; afterwards ErrCanceled or
  // ErrDeadlineExceeded (the parent's reason when the parent ended first),
  // the same value on every later call.
  [[nodiscard]] Status Err() const;
  // The earliest deadline of this context and its ancestors, if any.
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const;
  // A token whose stop is requested when the context ends, for use with
  // std::stop_callback and std::condition_variable_any. The background
  // context's token can never stop.
  [[nodiscard]] std::stop_token StopToken() const;
  // Blocks until the context ends or `d` has passed; returns Done().
  bool WaitFor(Clock::duration d) const;

 private:
  friend std::pair<Context, std::function<void()>> deriveContext(const Context&, std::optional<Clock::time_point>);
  friend ExpiringContext WithExpiry(const Context& parent);
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

// Ends its context with ErrCanceled unless it has ended already; harmless to
// call again or from several threads.
using CancelFunc = std::function<void()>;

// A child that also ends when cancel is called.
[[nodiscard]] std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at `deadline` (the parent's, if that is earlier). A
// deadline already past gives a context that has ended.
[[nodiscard]] std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
// WithDeadline(parent, now + timeout).
[[nodiscard]] std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

// A child whose deadline is kept by someone else (a clock other than the
// real one): `expire` ends it with ErrDeadlineExceeded, `cancel` with
// ErrCanceled, whichever comes first. It reports no Deadline() of its own.
struct ExpiringContext {
  Context ctx;
  CancelFunc cancel;
  CancelFunc expire;
};
[[nodiscard]] ExpiringContext WithExpiry(const Context& parent);

}  // namespace platform
