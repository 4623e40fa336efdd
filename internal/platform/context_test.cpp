#include "internal/platform/context.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// The reason the context ended, "" while it runs.
std::string reason(const Context& ctx) { return ctx.Err() ? "" : ctx.Err().error().Text(); }

TEST(Context, BackgroundNeverEnds) {
  const Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.StopToken().stop_possible());
  EXPECT_FALSE(bg.WaitFor(0s));
}

TEST(Context, CancelEndsChildrenNotParent) {
  auto [parent, cancelParent] = WithCancel(Context());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithTimeout(child, 1h);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelChild();
  EXPECT_EQ(reason(child), "context canceled");
  EXPECT_TRUE(child.Err().error().Is(ErrCanceled));
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().error().Is(ErrCanceled));
  EXPECT_TRUE(grandchild.StopToken().stop_requested());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancelChild();  // a second call changes nothing
  cancelParent();
  EXPECT_TRUE(sibling.Err().error().Is(ErrCanceled));
  cancelSibling();
  cancelGrandchild();
}

TEST(Context, DeadlineAlreadyPast) {
  for (const auto timeout : {Context::Clock::duration(0), Context::Clock::duration(-5s)}) {
    auto [ctx, cancel] = WithTimeout(Context(), timeout);
    EXPECT_TRUE(ctx.Done());
    EXPECT_EQ(reason(ctx), "context deadline exceeded");
    EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));
    cancel();  // the first reason stays
    EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));
    EXPECT_TRUE(ctx.WaitFor(1h));
  }
}

TEST(Context, ChildOfEndedParentTakesItsReason) {
  auto [parent, cancel] = WithTimeout(Context(), -1s);
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Err().error().Is(ErrDeadlineExceeded));
  cancelChild();
  EXPECT_TRUE(child.Err().error().Is(ErrDeadlineExceeded));
  cancel();
}

TEST(Context, DeadlineIsTheEarliest) {
  const auto now = Context::Clock::now();
  auto [parent, cancelParent] = WithDeadline(Context(), now + 1h);
  auto [later, cancelLater] = WithDeadline(parent, now + 2h);
  auto [sooner, cancelSooner] = WithDeadline(parent, now + 30min);
  auto [plain, cancelPlain] = WithCancel(sooner);
  EXPECT_EQ(later.Deadline(), now + 1h);
  EXPECT_EQ(sooner.Deadline(), now + 30min);
  EXPECT_EQ(plain.Deadline(), now + 30min);
  EXPECT_FALSE(later.Done());
  cancelParent();
  EXPECT_TRUE(later.Err().error().Is(ErrCanceled));
  EXPECT_TRUE(plain.Err().error().Is(ErrCanceled));
  cancelLater();
  cancelSooner();
  cancelPlain();
}

// The deadline must end the context by itself, so that code blocked on the
// stop token (not polling Done) wakes up.
TEST(Context, DeadlineFiresStopToken) {
  auto [parent, cancel] = WithTimeout(Context(), 5ms);
  auto [child, cancelChild] = WithCancel(parent);
  std::promise<void> woke;
  std::stop_callback cb(child.StopToken(), [&] { woke.set_value(); });
  ASSERT_EQ(woke.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(child.Err().error().Is(ErrDeadlineExceeded));
  EXPECT_TRUE(parent.Err().error().Is(ErrDeadlineExceeded));
  cancel();
  cancelChild();
}

TEST(Context, WaitForEndsWithTheContext) {
  auto [ctx, cancel] = WithCancel(Context());
  std::thread canceller([cancel = cancel] { cancel(); });
  EXPECT_TRUE(ctx.WaitFor(1h));
  canceller.join();
  EXPECT_FALSE(WithCancel(Context()).first.WaitFor(1ms));
}

// The deadline thread lives only while a deadline is pending, so that none is
// left running at exit once every context has ended.
TEST(Context, NoTimerThreadWithoutPendingDeadline) {
  {
    auto [a, cancelA] = WithTimeout(Context(), 1h);
    auto [b, cancelB] = WithTimeout(a, 2h);  // inherits a's deadline, no entry of its own
    auto [c, cancelC] = WithTimeout(Context(), 3h);
    cancelA();
    cancelC();
    EXPECT_TRUE(b.Done());
    cancelB();
  }
  EXPECT_TRUE(detail::WaitTimerIdle(60s));

  // A deadline after that starts the thread again, and firing its last entry ends it.
  auto [d, cancelD] = WithTimeout(Context(), 1ms);
  std::promise<void> fired;
  std::stop_callback cb(d.StopToken(), [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(detail::WaitTimerIdle(60s));
  // Dropped without cancel: its entry goes with it.
  { auto dropped = WithTimeout(Context(), 1h); }
  EXPECT_TRUE(detail::WaitTimerIdle(60s));
  cancelD();
}

// Children come and go on several threads while the parent is cancelled.
TEST(Context, ConcurrentChildrenAndCancel) {
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancel] = WithTimeout(Context(), 1h);
    std::vector<std::thread> threads;
    std::vector<Context> kept(8);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t, parent = parent] {
        for (int i = 0; i < 50; ++i) {
          auto [c, cc] = WithCancel(parent);
          if (i % 2) cc();
          if (i == 48) kept[t] = c;  // not cancelled by itself
        }
      });
    }
    threads.emplace_back([cancel = cancel] { cancel(); });
    for (auto& th : threads) th.join();
    for (const auto& c : kept) EXPECT_TRUE(c.Done());
  }
}

}  // namespace
}  // namespace platform
