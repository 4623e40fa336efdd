#pragma once
// An onlooker of rules calls, such as the trace of a test run: it is told
// the lists and steps as the interpreter reaches them. A plugin without one
// pays a pointer test per step.

#include <cstddef>
#include <string_view>

#include "internal/plugins/manifest/manifest.h"

namespace plugins::rules {

struct run;

// Called on the task of the call; a plugin that resolves on several tasks
// at once calls it from each of them.
class Observer {
 public:
  virtual ~Observer() = default;
  // The list ("login" or "resolve") is about to run on `r`.
  virtual void ListStart(std::string_view list, const run& r) = 0;
  // Step n (counted from 1) is passed over: its condition is false.
  virtual void StepSkipped(size_t n, const manifest::Step& step, const run& r) = 0;
  // Step n is about to be carried out. It lasts until the next call of the
  // observer or the end of the call; when the list stops with an error, the
  // last step started is the one that failed (or the context ended before it).
  virtual void StepStart(size_t n, const manifest::Step& step, const run& r) = 0;
};

}  // namespace plugins::rules
