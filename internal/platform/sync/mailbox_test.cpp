/*
 * Checks that a mailbox is settled once: the earlier of Put and Close wins and the later call
 * returns false. The first test settles the box before it waits, so one thread is enough. The
 * second lets another thread put or cancel, and passes whether that happens before or during the
 * Wait.
 */
#include "internal/platform/sync/mailbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace platform::sync {
namespace {

TEST(Mailbox, TheFirstOfPutAndCloseCounts) {
  struct Case {
    const char* name;
    std::function<void(Mailbox<std::string>&)> act;
    std::optional<std::string> want;
  } cases[] = {
      {"put", [](auto& b) { EXPECT_TRUE(b.Put("a")); }, "a"},
      {"put twice",
       [](auto& b) {
         EXPECT_TRUE(b.Put("a"));
         EXPECT_FALSE(b.Put("b"));
       },
       "a"},
      {"put then close",
       [](auto& b) {
         EXPECT_TRUE(b.Put("a"));
         EXPECT_FALSE(b.Close());
       },
       "a"},
      {"close then put",
       [](auto& b) {
         EXPECT_TRUE(b.Close());
         EXPECT_FALSE(b.Put("a"));
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox<std::string> box;
    c.act(box);
    auto got = box.Wait(Context());
    ASSERT_TRUE(got);
    // Two layers: the outer result says the wait ended without an error, the inner optional is
    // nullopt when Close came first.
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Mailbox, AWaiterIsWokenByAnotherThreadOrByItsContext) {
  auto box = std::make_shared<Mailbox<int>>();
  std::thread putter([box] { box->Put(7); });
  auto got = box->Wait(Context());
  // Joined before any ASSERT can return, since destroying a joinable std::thread ends the program.
  putter.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 7);

  Mailbox<int> empty;
  auto [ctx, cancel] = WithCancel(Context());
  std::thread canceller([&, c = cancel] { c(); });
  auto none = empty.Wait(ctx);
  canceller.join();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrCanceled));
  // The value still comes to a later wait.
  EXPECT_TRUE(empty.Put(1));
  EXPECT_EQ(**empty.Wait(Context()), 1);
}

}  // namespace
}  // namespace platform::sync
