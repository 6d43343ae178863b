// Float text forms: Display, Debug, LowerExp, UpperExp with their options.
#include "harness.hpp"

using namespace quor;
using namespace quor::test;

TEST(float_fmt, smoke) {
    EXPECT_EQ(render("{}"_f, 1.0), "1"_s);
    EXPECT_EQ(render("{}"_f, 0.1), "0.1"_s);
    EXPECT_EQ(render("{:?}"_f, 1.0), "1.0"_s);
    EXPECT_EQ(render("{:e}"_f, 1234.5), "1.2345e3"_s);
    EXPECT_EQ(render("{:.2}"_f, 0.125), "0.12"_s);
    EXPECT_EQ(render("{:?}"_f, 5e-324), "5e-324"_s);
}
