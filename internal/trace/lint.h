#pragma once
// A read of a rules manifest without running it, for the trace: what a run
// may trip over later. Findings, not errors: the run goes on as always.

#include <string>
#include <string_view>
#include <vector>

#include "internal/plugins/manifest/manifest.h"

namespace trace {

struct Finding {
  std::string kind;     // "unset-variable", "after-result", "matches-empty", "link-not-matched"
  std::string list;     // "login", "resolve"; "" for the manifest as a whole
  int step = 0;         // counted from 1 as error texts count; 0 for none
  std::string name;     // the variable, or the pattern
  std::string message;  // in the interface language
};

// The variables a step may store: the five of a request, the names of set
// and extract, the named groups of a match.
[[nodiscard]] std::vector<std::string> StepSets(const plugins::manifest::Step& s);

// The findings of `m` for a run on `link`, in list and step order; none for
// a manifest without rules.
[[nodiscard]] std::vector<Finding> Lint(const plugins::manifest::Manifest& m, std::string_view link);

}  // namespace trace
