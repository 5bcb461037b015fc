/*
 * Checks that a Result holds either a value or an error, and that reading the wrong side throws
 * BadResultAccess. Two small helpers produce both outcomes, one with a value and one for void, and
 * the tests read them through the accessors and equality. The last test covers cases where the
 * types alone are awkward: value and error of one type, and values that can only be moved.
 */
#include "zuvo/runtime/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Returns the length of the input, so "abc" gives 3 and "x" gives 1.
zuvo::Result<int> parse(std::string_view s) {
  if (s.empty()) return zuvo::Err{"empty input"};
  return static_cast<int>(s.size());
}

zuvo::Result<void> check(bool good) {
  if (!good) return zuvo::Err{std::string("not good")};
  return zuvo::ok;
}

TEST(Result, ValueAndError) {
  auto a = parse("abc");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 3);
  EXPECT_EQ(a.value_or(0), 3);
  EXPECT_THROW((void)a.error(), zuvo::BadResultAccess);

  auto b = parse("");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "empty input");
  EXPECT_EQ(b.value_or(-1), -1);
  // Caught by hand because the message is checked too; FAIL() is reached only if value() returns.
  try {
    (void)b.value();
    FAIL();
  } catch (const zuvo::BadResultAccess& e) {
    EXPECT_STREQ(e.what(), "Result holds an error: empty input");
  }

  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(false).error(), "not good");
  EXPECT_THROW(check(false).value(), zuvo::BadResultAccess);
  EXPECT_EQ(check(true), zuvo::Result<void>(zuvo::ok));
  EXPECT_EQ(parse("x"), zuvo::Result<int>(1));
  EXPECT_FALSE(parse("x") == parse(""));
}

TEST(Result, SameTypeForValueAndErrorAndMoveOnlyValues) {
  zuvo::Result<std::string> v = std::string("value");
  // With std::string on both sides, the Err wrapper is what marks this one as the error.
  zuvo::Result<std::string> e = zuvo::Err{"error"};
  EXPECT_EQ(*v, "value");
  EXPECT_EQ(e.error(), "error");

  enum class Code { A, B };
  zuvo::Result<std::unique_ptr<int>, Code> p = std::make_unique<int>(4);
  // value() must be called on an rvalue here, since a unique_ptr can be moved out but not copied.
  std::unique_ptr<int> taken = std::move(p).value();
  EXPECT_EQ(*taken, 4);
  zuvo::Result<std::unique_ptr<int>, Code> q = zuvo::Err{Code::B};
  EXPECT_EQ(q.error(), Code::B);
}

}  // namespace
