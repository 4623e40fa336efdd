#pragma once
// Regular expressions with RE2 syntax and leftmost-first semantics, searched
// the way Go's regexp package searches (find first, find all with a limit,
// replace through a callback). No RE2 type leaves this header.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace platform {

class Regex {
 public:
  // Compiles `pattern`; the error text is the compiler's message.
  [[nodiscard]] static Result<Regex> Compile(std::string_view pattern);

  // Submatch positions of one match: pairs (begin, end) as byte offsets into
  // the searched text, group 0 first; -1/-1 for a group that did not take part.
  using Match = std::vector<std::pair<int, int>>;

  // The leftmost match, or an empty vector.
  [[nodiscard]] Match Find(std::string_view text) const;
  // Successive non-overlapping matches; an empty match directly after the
  // previous match is not reported. `limit` < 0 means all.
  [[nodiscard]] std::vector<Match> FindAll(std::string_view text, int limit = -1) const;
  // Whether the pattern matches anywhere in `text`.
  [[nodiscard]] bool MatchString(std::string_view text) const;
  // Every match of FindAll replaced by repl(text, match).
  [[nodiscard]] std::string ReplaceAll(std::string_view text,
                                       const std::function<std::string(std::string_view, const Match&)>& repl) const;

  // Number of capturing groups, not counting group 0.
  [[nodiscard]] int NumGroups() const;
  // Group names by index (0..NumGroups()); "" for unnamed groups and group 0.
  [[nodiscard]] const std::vector<std::string>& GroupNames() const;

  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
