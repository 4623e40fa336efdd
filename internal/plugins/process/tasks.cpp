#include <utility>

#include "internal/plugins/process/host_internal.h"

namespace plugins::process {

void mailbox::Put(rpcMsg m) {
  std::lock_guard lk(m_);
  if (msg_ || closed_) return;
  msg_ = std::move(m);
  cv_.notify_all();
}

void mailbox::Close() {
  std::lock_guard lk(m_);
  if (msg_ || closed_) return;
  closed_ = true;
  cv_.notify_all();
}

platform::Result<std::optional<rpcMsg>> mailbox::Wait(const platform::Context& ctx) {
  std::unique_lock lk(m_);
  cv_.wait(lk, ctx.StopToken(), [this] { return msg_.has_value() || closed_; });
  if (msg_) return std::move(msg_);
  if (closed_) return std::optional<rpcMsg>();
  return std::unexpected(ctx.Err().error());
}

uint64_t lineOutput::Take() {
  std::lock_guard lk(m_);
  return next_++;
}

void lineOutput::advanceLocked() {
  ++serving_;
  while (skipped_.erase(serving_) > 0) ++serving_;
  if (auto it = waiting_.find(serving_); it != waiting_.end()) it->second->notify_one();
}

platform::Status lineOutput::Write(const platform::Context& ctx, uint64_t t, std::string_view line) {
  {
    std::unique_lock lk(m_);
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
  std::lock_guard lk(m_);
  advanceLocked();
  return st;
}

proc::proc(std::shared_ptr<platform::Process> process) : p(std::move(process)), out(p) {
  std::tie(dead, fireDead) = platform::WithCancel(platform::Context());
  std::tie(stopped, fireStopped) = platform::WithCancel(platform::Context());
  std::tie(outDone, fireOutDone) = platform::WithCancel(platform::Context());
}

taskGroup::~taskGroup() { JoinAll(); }

void taskGroup::Spawn(std::function<void()> fn) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(m_);
    finished.swap(done_);
    auto it = running_.emplace(running_.end());
    // The new thread takes m_ before it touches its list entry, so the
    // entry holds the thread by then.
    try {
      *it = std::thread([this, it, fn = std::move(fn)]() mutable {
        Guarded(fn);
        fn = nullptr;  // its captures go while the group certainly lives
        std::lock_guard lk2(m_);
        done_.push_back(std::move(*it));
        running_.erase(it);
        cv_.notify_all();
      });
    } catch (...) {
      running_.erase(it);  // JoinAll would wait for it for ever
      throw;
    }
  }
  for (auto& t : finished) t.join();
}

void taskGroup::JoinAll() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return running_.empty(); });
    finished.swap(done_);
  }
  for (auto& t : finished) t.join();
}

bool byteBudget::TryCharge(size_t n, size_t limit) {
  std::lock_guard lk(m_);
  if (n > limit || used_ > limit - n) return false;
  used_ += n;
  return true;
}

void byteBudget::Charge(size_t n) {
  std::lock_guard lk(m_);
  used_ += n;
}

void byteBudget::Release(size_t n) {
  std::lock_guard lk(m_);
  used_ -= n;
}

budgetHold& budgetHold::operator=(budgetHold&& o) noexcept {
  if (this != &o) {
    if (b_) b_->Release(n_);
    b_ = std::exchange(o.b_, nullptr);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

budgetHold::~budgetHold() {
  if (b_) b_->Release(n_);
}

void budgetHold::Reset(size_t n) {
  if (!b_) return;
  // The new charge first: the budget never looks freer than it is.
  b_->Charge(n);
  b_->Release(n_);
  n_ = n;
}

bool workerPool::TrySubmit(Job fn) {
  std::unique_lock lk(m_);
  // Jobs that idle or starting workers are about to take do not wait.
  if (queue_.size() >= maxWaiting_ + idle_ + starting_) return false;
  down_ = false;
  queue_.push_back(std::move(fn));
  if (idle_ > 0) {
    work_.notify_one();
    return true;
  }
  if (workers_ < maxRunning_) {
    ++workers_;
    ++starting_;
    lk.unlock();
    try {
      tasks_.Spawn([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: refused as busy, unless a worker is left to
      // take the job.
      lk.lock();
      --workers_;
      --starting_;
      if (workers_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  return true;
}

void workerPool::work() {
  std::unique_lock lk(m_);
  --starting_;
  for (;;) {
    ++idle_;
    work_.wait(lk, [this] { return !queue_.empty() || down_; });
    --idle_;
    if (queue_.empty()) {
      --workers_;
      return;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    tasks_.Guarded(fn);
    fn = nullptr;
    lk.lock();
  }
}

void workerPool::Shutdown() {
  std::lock_guard lk(m_);
  down_ = true;
  work_.notify_all();
}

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
