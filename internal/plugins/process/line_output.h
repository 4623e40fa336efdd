#pragma once
// The child's input as a sequence of whole lines. A turn, taken without
// blocking, fixes the place of a line; writing it waits for the turns before
// it. So a caller can fix its place while it holds a lock and write after
// releasing it, and a write that blocks on a plugin that no longer reads
// never holds that lock.
//
// Threads: Take and Write from any threads; one write at a time reaches the
// process, in turn order. No lock is held while a line is written.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/os/process.h"

namespace plugins::process {

class lineOutput {
 public:
  explicit lineOutput(std::shared_ptr<platform::Process> p) : p_(std::move(p)) {}

  [[nodiscard]] uint64_t Take();
  // Writes `line` in turn `t` with one write call, after the earlier turns.
  // Fails with the write's error, or with the context's when it ends first;
  // the turn is used up either way.
  [[nodiscard]] platform::Status Write(const platform::Context& ctx, uint64_t t, std::string_view line);

 private:
  void advanceLocked();

  std::shared_ptr<platform::Process> p_;
  // The write lock: guards next_, serving_, skipped_, waiting_, and so who
  // may write; released while the line itself is written.
  std::mutex wmu;
  uint64_t next_ = 0;           // the next turn handed out
  uint64_t serving_ = 0;        // the turn allowed to write
  std::set<uint64_t> skipped_;  // turns given up before they came
  // Writers waiting for their turn, each woken alone when it comes.
  std::map<uint64_t, std::condition_variable_any*> waiting_;
};

}  // namespace plugins::process
