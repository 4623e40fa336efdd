#include "internal/plugins/process/line_output.h"

namespace plugins::process {

uint64_t lineOutput::Take() {
  std::lock_guard lk(wmu);
  return next_++;
}

void lineOutput::advanceLocked() {
  ++serving_;
  while (skipped_.erase(serving_) > 0) ++serving_;
  if (auto it = waiting_.find(serving_); it != waiting_.end()) it->second->notify_one();
}

platform::Status lineOutput::Write(const platform::Context& ctx, uint64_t t, std::string_view line) {
  {
    std::unique_lock lk(wmu);
    if (serving_ != t) {
      std::condition_variable_any mine;
      waiting_.emplace(t, &mine);
      const bool due = mine.wait(lk, ctx.StopToken(), [&] { return serving_ == t; });
      waiting_.erase(t);
      if (!due) {
        skipped_.insert(t);
        return std::unexpected(ctx.Err().error());
      }
    }
  }
  // Only the holder of the serving turn gets here; the process serialises
  // its own writes as well.
  auto st = p_->Write(ctx, line);
  std::lock_guard lk(wmu);
  advanceLocked();
  return st;
}

}  // namespace plugins::process
