#include "internal/platform/regex.h"

#include <climits>
#include <stdexcept>

#include <re2/re2.h>

#include "internal/platform/text.h"

namespace platform {

struct Regex::Impl {
  Impl(std::string_view pattern, const RE2::Options& opts) : re(re2::StringPiece(pattern.data(), pattern.size()), opts) {}

  // The leftmost match that starts at or after `pos`; the text before `pos`
  // still counts as context for ^, \b and friends.
  bool matchAt(std::string_view text, size_t pos, Match& out) const;

  // Go's find-all loop: after an empty match step one UTF-8 character, and
  // drop an empty match that starts where the previous match ended.
  template <class F>
  void forEach(std::string_view text, int limit, F&& f) const;

  RE2 re;
  std::vector<std::string> names;
};

bool Regex::Impl::matchAt(std::string_view text, size_t pos, Match& out) const {
  // RE2 marks a group that did not take part by a null data pointer, so the
  // text must never be a null view itself.
  const re2::StringPiece t(text.data() != nullptr ? text.data() : "", text.size());
  const int n = 1 + re.NumberOfCapturingGroups();
  re2::StringPiece stack[8];
  std::vector<re2::StringPiece> heap;
  re2::StringPiece* sub = stack;
  if (n > 8) {
    heap.resize(n);
    sub = heap.data();
  }
  if (!re.Match(t, pos, t.size(), RE2::UNANCHORED, sub, n)) return false;
  out.assign(n, {-1, -1});
  for (int i = 0; i < n; ++i) {
    if (sub[i].data() == nullptr) continue;
    const int b = static_cast<int>(sub[i].data() - t.data());
    out[i] = {b, b + static_cast<int>(sub[i].size())};
  }
  return true;
}

template <class F>
void Regex::Impl::forEach(std::string_view text, int limit, F&& f) const {
  size_t pos = 0;
  long prev_end = -1;
  Match m;
  for (int found = 0; (limit < 0 || found < limit) && pos <= text.size();) {
    if (!matchAt(text, pos, m)) break;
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

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern) {
  RE2::Options opts;  // UTF-8, Perl classes and \b, leftmost-first, case-sensitive
  opts.set_log_errors(false);
  auto impl = std::make_unique<Impl>(pattern, opts);
  if (!impl->re.ok()) return Fail(impl->re.error());
  impl->names.assign(1 + impl->re.NumberOfCapturingGroups(), std::string());
  for (const auto& [index, name] : impl->re.CapturingGroupNames()) impl->names[index] = name;
  return Regex(std::move(impl));
}

Regex::Match Regex::Find(std::string_view text) const {
  checkSize(text);
  Match m;
  if (!impl_->matchAt(text, 0, m)) m.clear();
  return m;
}

std::vector<Regex::Match> Regex::FindAll(std::string_view text, int limit) const {
  checkSize(text);
  std::vector<Match> out;
  impl_->forEach(text, limit, [&](const Match& m) { out.push_back(m); });
  return out;
}

bool Regex::MatchString(std::string_view text) const {
  const re2::StringPiece t(text.data() != nullptr ? text.data() : "", text.size());
  return impl_->re.Match(t, 0, t.size(), RE2::UNANCHORED, nullptr, 0);
}

std::string Regex::ReplaceAll(std::string_view text,
                              const std::function<std::string(std::string_view, const Match&)>& repl) const {
  checkSize(text);
  std::string out;
  size_t last = 0;
  impl_->forEach(text, -1, [&](const Match& m) {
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
