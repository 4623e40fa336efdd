#pragma once
// Bytes of one plugin's requests and answers held in memory, and a charge
// on them that its holder releases by going.
//
// Threads: byteBudget from any threads; a budgetHold belongs to one holder
// at a time.

#include <cstddef>
#include <mutex>
#include <utility>

namespace plugins::process {

class byteBudget {
 public:
  // Charges n unless the charges would then pass `limit`; never blocks.
  [[nodiscard]] bool TryCharge(size_t n, size_t limit);
  // Charges n whatever the limit: for bytes that exist already.
  void Charge(size_t n);
  void Release(size_t n);

 private:
  std::mutex m_;  // guards used_
  size_t used_ = 0;
};

class budgetHold {
 public:
  budgetHold() = default;
  budgetHold(byteBudget& b, size_t n) : b_(&b), n_(n) {}
  budgetHold(budgetHold&& o) noexcept : b_(std::exchange(o.b_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  budgetHold& operator=(budgetHold&& o) noexcept;
  ~budgetHold();
  // Charges n instead, whatever the limit.
  void Reset(size_t n);

 private:
  byteBudget* b_ = nullptr;
  size_t n_ = 0;
};

}  // namespace plugins::process
