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
    *it = std::thread([this, it, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // its captures go while the group certainly lives
      std::lock_guard lk2(m_);
      done_.push_back(std::move(*it));
      running_.erase(it);
      cv_.notify_all();
    });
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

bool workerPool::Submit(const platform::Context& ctx, std::function<void()> fn) {
  std::unique_lock lk(m_);
  if (!slots_.wait(lk, ctx.StopToken(), [this] { return outstanding_ < max_; })) return false;
  ++outstanding_;
  down_ = false;
  queue_.push_back(std::move(fn));
  if (idle_ > 0) {
    work_.notify_one();
    return true;
  }
  if (workers_ < max_) {
    ++workers_;
    lk.unlock();
    tasks_.Spawn([this] { work(); });
  }
  return true;
}

void workerPool::work() {
  std::unique_lock lk(m_);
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
    fn();
    fn = nullptr;
    lk.lock();
    --outstanding_;
    slots_.notify_one();
  }
}

void workerPool::Shutdown() {
  std::lock_guard lk(m_);
  down_ = true;
  work_.notify_all();
}

}  // namespace plugins::process
