#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "platform/tasks.hpp"

namespace zenvra::tasks {
namespace {

TEST(DesktopTasks, EndingThePoolRunsEveryQueuedTaskFirst) {
  std::atomic<int> ran = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    Pool pool(1);
    // The only worker is held, so the other tasks are still queued when the pool ends.
    pool.submit([released] { released.wait(); });
    for (int index = 0; index < 5; ++index) pool.submit([&ran] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran, 5);
}

TEST(DesktopTasks, AThrowingTaskLeavesItsWorkerServing) {
  Pool pool(1);
  pool.submit([] { throw std::runtime_error("fault"); });
  std::promise<int> answer;
  pool.submit([&answer] { answer.set_value(7); });
  EXPECT_EQ(answer.get_future().get(), 7);
}

TEST(DesktopTasks, WaitIdleReturnsOnceEverythingHasRun) {
  Pool pool(3);
  std::atomic<int> ran = 0;
  for (int index = 0; index < 20; ++index) pool.submit([&ran] { ++ran; });
  pool.wait_idle();
  EXPECT_EQ(ran, 20);
}

TEST(DesktopTasks, TasksMayOwnMoveOnlyValues) {
  Pool pool(1);
  std::promise<int> answer;
  pool.submit([value = std::make_unique<int>(42), &answer] { answer.set_value(*value); });
  EXPECT_EQ(answer.get_future().get(), 42);
}

}  // namespace
}  // namespace zenvra::tasks
