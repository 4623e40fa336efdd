/*
 * Builds each error as an immutable, reference-counted Impl, so copies share one identity and
 * every factory call makes a new one.
 */
#include "internal/platform/error.h"

namespace platform {

Error::Error(std::string text) : impl_(std::make_shared<const Impl>(Impl{std::move(text), nullptr, std::nullopt})) {}

Error Error::Wrapped(std::string text, const Error& cause) {
  // The cause's code is copied up, so Code() on the outermost error needs no walk along the chain.
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::make_shared<const Error>(cause), cause.Code()}));
}

Error Error::Wrap(const std::string& prefix, const Error& cause) { return Wrapped(prefix + cause.Text(), cause); }

Error Error::WithCode(std::string text, int64_t code) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, code}));
}

}  // namespace platform
