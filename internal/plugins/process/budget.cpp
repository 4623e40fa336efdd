/*
 * Counts held bytes under a mutex, and lets a budgetHold give its charge back when it is destroyed
 * or assigned over.
 */
#include "internal/plugins/process/budget.h"

namespace plugins::process {

bool byteBudget::TryCharge(size_t n, size_t limit) {
  std::lock_guard lk(m_);
  // Testing n > limit first keeps the unsigned limit - n from wrapping; with limit 10 and n 4, up
  // to 6 used bytes pass.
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

}  // namespace plugins::process
