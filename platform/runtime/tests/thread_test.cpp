// Named plain threads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>

#include "zuvo/logging/testing.hpp"
#include "zuvo/runtime/thread.hpp"

using namespace zuvo::runtime;

namespace {

TEST(SpawnThread, NamesTheThreadWithinTheSystemLimitAndSetsTheStack) {
  std::string name;
  std::size_t stack = 0;
  auto t = spawn_thread(
      "audio-capture-startup",
      [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      },
      1u << 20);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->name(), "audio-capture-startup");
  // The lambda writes `name` and `stack` by reference from the new thread, so both may be read
  // only after this join.
  t->join();
  EXPECT_TRUE(t->is_finished());
  // Linux keeps 15 characters plus the terminating NUL, so the 21-character name is cut after
  // "audio-capture-s", while the handle above still returns it whole.
  EXPECT_EQ(name, "audio-capture-s");
  // A range, not an exact size: 1 MiB was asked for, and the upper bound of 2 MiB catches a thread
  // that got a larger default stack instead.
  EXPECT_GE(stack, 1u << 20);
  EXPECT_LT(stack, 2u << 20);
}

TEST(SpawnThread, FailureToCreateIsAnErrorValue) {
  // No system can give a thread a stack this large.
  auto t = spawn_thread("huge", [] {}, std::size_t(1) << 60);
  ASSERT_FALSE(t.has_value());
  EXPECT_NE(t.error().find("(os error "), std::string::npos) << t.error();
}

TEST(SpawnThread, AnEscapedExceptionIsLoggedNotFatal) {
  zuvo::logging::testing::CaptureSink sink;
  auto t = spawn_thread("thrower", [] { throw std::runtime_error("oops"); });
  ASSERT_TRUE(t.has_value());
  // The record comes from the thread itself, so the sink is searched only once it has ended.
  t->join();
  auto records = sink.find("thread_panicked", "zuvo::runtime");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].field("thread"), "thrower");
  EXPECT_EQ(records[0].field("error"), "oops");
}

TEST(SpawnThread, DroppingTheHandleDetaches) {
  // Declared outside the handle's scope because the detached thread still writes it after `t` is
  // gone; the closing loop keeps it alive until then.
  std::atomic<bool> ran{false};
  {
    auto t = spawn_thread("detached", [&] { ran = true; });
    ASSERT_TRUE(t.has_value());
  }
  while (!ran) std::this_thread::yield();
}

TEST(OsErrorText, SystemDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(EAGAIN), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
