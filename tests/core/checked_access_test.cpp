// The accessors a C++ programmer reads as "the value" are checked: on the
// wrong variant they panic at the caller's line; unwrap() and its friends
// on a named Result or Option copy the value.
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>

using namespace quor;
using namespace quor::test;

namespace {

struct NoDebug {
    int x;
};

}  // namespace

// `stmt` panics with `msg`, reported at the line where the macro is written.
#define EXPECT_PANIC_HERE(stmt, msg)                                                           \
    do {                                                                                       \
        String quor_expected_ = format("'{}', {}:{}:"_f, Str(msg), Str(__FILE__), u32(__LINE__)); \
        EXPECT_PANIC(stmt, quor_expected_.as_str());                                           \
    } while (0)

TEST(checked_access, option_deref_on_none_names_the_caller) {
    Option<int> none;
    const Option<int>& cnone = none;
    Option<String> none_text;
    int target = 0;
    Option<int&> none_ref;
    const Str msg = "called `Option::operator*` on a `None` value";
    EXPECT_PANIC_HERE((void)*none, msg);
    EXPECT_PANIC_HERE((void)*cnone, msg);
    EXPECT_PANIC_HERE((void)*Option<String>(), msg);
    EXPECT_PANIC_HERE((void)*none_ref, msg);
    EXPECT_PANIC_HERE((void)(*none_text).len(), msg);
    // `->` cannot carry the caller's location: it panics with the message.
    EXPECT_PANIC((void)none_text->len(), msg);

    Option<int> some = Some(4);
    *some += 1;
    EXPECT_EQ(*some, 5);
    EXPECT_EQ(*Option<int&>(target) = 9, 9);
    EXPECT_EQ(target, 9);
    Option<String> text = Some(String::from("abc"));
    EXPECT_EQ(text->len(), usize(3));
}

TEST(checked_access, result_value_on_err_names_the_caller) {
    Result<int, Str> err = Err(Str("bad"));
    const Result<int, Str>& cerr = err;
    Result<int, NoDebug> quiet = Err(NoDebug{1});
    Result<Str, int> err_text = Err(2);
    Result<int, Str> ok = Ok(5);
    const Str msg = "called `Result::value()` on an `Err` value: \"bad\"";
    EXPECT_PANIC_HERE((void)err.value(), msg);
    EXPECT_PANIC_HERE((void)cerr.value(), msg);
    EXPECT_PANIC_HERE((void)*err, msg);
    EXPECT_PANIC_HERE((void)*cerr, msg);
    using R = Result<int, Str>;
    EXPECT_PANIC_HERE((void)*R(Err(Str("bad"))), msg);
    // Without a Debug form the message stands alone.
    EXPECT_PANIC_HERE((void)*quiet, "called `Result::value()` on an `Err` value");
    EXPECT_PANIC_HERE((void)ok.error(), "called `Result::error()` on an `Ok` value: 5");
    EXPECT_PANIC((void)err_text->len(), "called `Result::value()` on an `Err` value: 2");

    *ok += 1;
    EXPECT_EQ(ok.value(), 6);
    EXPECT_EQ(cerr.error().len(), usize(3));
}

TEST(checked_access, unwrap_on_a_named_value_copies) {
    Result<int, String> ok = Ok(7);  // the error type is move-only: only the value is copied
    EXPECT_EQ(ok.unwrap(), 7);
    EXPECT_EQ(ok.expect("present"), 7);
    EXPECT_EQ(ok.unwrap_or(1), 7);
    EXPECT_EQ(ok.unwrap_or_default(), 7);
    EXPECT_TRUE(ok.is_ok());
    EXPECT_EQ(*ok, 7);
    EXPECT_TRUE(ok.ok() == Some(7));

    Result<Str, int> err = Err(3);
    EXPECT_EQ(err.unwrap_err(), 3);
    EXPECT_TRUE(err.err() == Some(3));
    EXPECT_TRUE(err.ok().is_none());
    EXPECT_EQ(err.expect_err("absent"), 3);
    EXPECT_EQ(err.unwrap_or("fallback"), Str("fallback"));
    EXPECT_EQ(err.unwrap_or_else([](int e) { return e == 3 ? Str("three") : Str("other"); }), Str("three"));
    EXPECT_PANIC_HERE((void)err.unwrap(), "called `Result::unwrap()` on an `Err` value: 3");
    EXPECT_PANIC_HERE((void)err.expect("wanted"), "wanted: 3");

    Option<int> some = Some(2);
    EXPECT_EQ(some.unwrap(), 2);
    EXPECT_EQ(some.unwrap(), 2);
}
