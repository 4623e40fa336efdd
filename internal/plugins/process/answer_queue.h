#pragma once
// Answers that a task of their own writes in the order given, so that the
// reader hands an answer over without waiting for the plugin to read.
//
// Threads: Push from the readers, Next from the one writer that the Push
// returning true started.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "internal/platform/context.h"

namespace plugins::process {

class answerQueue {
 public:
  explicit answerQueue(size_t maxBytes) : max_(maxBytes) {}
  // Queues a line, waiting while maxBytes are queued already; the line is
  // dropped when ctx ends first. True when no writer runs: the caller then
  // starts one, which takes lines until Next finds none.
  [[nodiscard]] bool Push(const platform::Context& ctx, std::string line);
  // The next line for the writer; nullopt, and the writer's end, when none
  // is queued.
  [[nodiscard]] std::optional<std::string> Next();

 private:
  const size_t max_;
  std::mutex m_;  // guards everything below
  std::condition_variable_any room_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  bool writing_ = false;
};

}  // namespace plugins::process
