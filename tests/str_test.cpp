#include <gtest/gtest.h>
#include "str_util.h"
TEST(Str, Smoke) { EXPECT_EQ(TrimmedCopy("  a "), "a"); }
