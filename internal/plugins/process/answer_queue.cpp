#include "internal/plugins/process/answer_queue.h"

#include <utility>

namespace plugins::process {

bool answerQueue::Push(const platform::Context& ctx, std::string line) {
  std::unique_lock lk(m_);
  // Room is checked before the line is counted, so a long line gets in too.
  if (!room_.wait(lk, ctx.StopToken(), [this] { return bytes_ < max_; })) return false;
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  return !std::exchange(writing_, true);
}

std::optional<std::string> answerQueue::Next() {
  std::lock_guard lk(m_);
  if (lines_.empty()) {
    writing_ = false;
    return std::nullopt;
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  bytes_ -= line.size();
  room_.notify_all();
  return line;
}

}  // namespace plugins::process
