// Panic payloads: static text stays borrowed, run-time text is owned, and
// payloads whose destructor panics unwind from boxes, results and errors.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/string.hpp>
#include <quor/core/panic.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>

using namespace quor;
using namespace quor::test;
namespace panic = quor::std::panic;

namespace {

constexpr Str CONSTANT_TEXT = "constant text";

// A payload whose drop panics.
struct DropBomb {
    bool armed = true;
    DropBomb() = default;
    DropBomb(DropBomb&& o) noexcept : armed(o.armed) { o.armed = false; }
    ~DropBomb() noexcept(false) {
        if (armed) quor::panic("payload drop panicked");
    }
};

}  // namespace

QUOR_DEBUG_STRUCT(DropBomb, armed)
template <>
struct quor::core::fmt::Display<DropBomb> {
    static Result fmt(const DropBomb&, Formatter& f) { return f.write_str("drop bomb"); }
};

TEST(panic_payload, static_text_is_the_payload_itself) {
    Str texts[3];
    auto a = panic::catch_unwind([] { quor::panic("literal"); });
    auto b = panic::catch_unwind([] { quor::panic("suffixed"_s); });
    auto c = panic::catch_unwind([] { quor::panic(CONSTANT_TEXT); });
    BoxAny payloads[] = {static_cast<decltype(a)&&>(a).unwrap_err(), static_cast<decltype(b)&&>(b).unwrap_err(),
                         static_cast<decltype(c)&&>(c).unwrap_err()};
    for (usize i = 0; i < 3; ++i) {
        ASSERT_TRUE(payloads[i].is<Str>());
        texts[i] = *payloads[i].downcast_ref<Str>();
    }
    EXPECT_EQ(texts[0], "literal"_s);
    EXPECT_EQ(texts[1], "suffixed"_s);
    EXPECT_EQ(texts[2], "constant text"_s);
    EXPECT_EQ(texts[2].as_ptr(), CONSTANT_TEXT.as_ptr());
}

// Run-time text reaches a panic only through a format string, whose payload
// owns a copy: the text outlives the String it came from.
TEST(panic_payload, run_time_text_is_owned_by_the_payload) {
    auto r = panic::catch_unwind([] {
        String local = String::from("made at run time");
        quor::panic("{}"_f, local.as_str());
    });
    String later = String::from("XXXXXXXXXXXXXXXX");  // may reuse the freed block
    BoxAny payload = static_cast<decltype(r)&&>(r).unwrap_err();
    ASSERT_TRUE(payload.is<String>());
    EXPECT_EQ(payload.downcast_ref<String>()->as_str(), "made at run time"_s);
    EXPECT_EQ(later.as_str(), "XXXXXXXXXXXXXXXX"_s);
}

// Dropping a caught payload runs its destructor, which may panic in turn:
// an ordinary panic that unwinds to the next boundary.
TEST(panic_payload, payload_that_panics_on_drop_after_catch_unwind) {
    auto child = run_in_child([] {
        auto outer = panic::catch_unwind([] {
            auto inner = panic::catch_unwind([] { panic::panic_any(DropBomb{}); });
            (void)inner;  // dropped here: the payload's destructor panics
        });
        BoxAny payload = static_cast<decltype(outer)&&>(outer).unwrap_err();
        ::_exit(payload.is<Str>() && *payload.downcast_ref<Str>() == "payload drop panicked"_s ? 0 : 1);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'Box<dyn Any>', "_s));
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'payload drop panicked', "_s));
    EXPECT_FALSE(contains(child.stderr_text, "failed to initiate panic"_s));
}

// The same through an owned error object and an owning Box.
TEST(panic_payload, owned_errors_and_boxes_unwind_from_their_destructors) {
    auto err = panic::catch_unwind([] { quor::std::io::Error e = quor::std::io::Error::other(DropBomb{}); });
    ASSERT_TRUE(err.is_err());
    auto boxed = panic::catch_unwind([] { Box<DropBomb> b = Box<DropBomb>::new_(DropBomb{}); });
    ASSERT_TRUE(boxed.is_err());
    auto held = panic::catch_unwind([] {
        Result<Unit, DropBomb> r = Err(DropBomb{});
        (void)r;
    });
    ASSERT_TRUE(held.is_err());
    BoxAny payload = static_cast<decltype(held)&&>(held).unwrap_err();
    EXPECT_TRUE(payload.is<Str>());
}

namespace {
int main_with_bomb_payload() { panic::panic_any(DropBomb{}); }
}  // namespace

FRESH_CASE(main_payload_panics_on_drop) {
    const u8* argv[] = {nullptr};
    return int(quor::std::rt::lang_start(&main_with_bomb_payload, 0, argv));
}

TEST(panic_payload, payload_that_panics_on_drop_after_main) {
    auto child = run_fresh("main_payload_panics_on_drop");
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "thread 'main' panicked at 'payload drop panicked', "_s));
    EXPECT_TRUE(contains(child.stderr_text, "fatal runtime error: drop of the panic payload panicked\n"_s));
}
