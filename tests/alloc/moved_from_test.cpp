// A moved-from owner (Box, Box<CStr>, Arc, BoxError) owns nothing: reading
// its value panics at the caller's line instead of reading through null,
// and what needs no value (destruction, assignment, as_ptr, a Weak's
// upgrade) works.
#include "harness.hpp"

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/boxed/any.hpp>
#include <quor/alloc/boxed/error.hpp>
#include <quor/alloc/ffi/c_str.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/alloc/sync.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// One of each owner, every one moved from.
struct MovedFrom {
    Box<String> box = Box<String>(String::from("box"));
    Box<core::ffi::CStr> c_box;  // the empty C string
    Arc<String> arc = Arc<String>::new_(String::from("arc"));
    alloc::boxed::BoxError error = alloc::boxed::BoxError::new_(core::fmt::Error{});
    alloc::boxed::BoxAny any = alloc::boxed::BoxAny::new_(7);

    // Members are initialised in declaration order, so each owner above already holds its value
    // when the matching `_to` member takes it; placed earlier, these would move from members not
    // yet constructed. They also keep the values alive, so that a check can compare an emptied
    // owner with the one that now holds its value.
    Box<String> box_to = std::move(box);
    Box<core::ffi::CStr> c_box_to = std::move(c_box);
    Arc<String> arc_to = std::move(arc);
    alloc::boxed::BoxError error_to = std::move(error);
    alloc::boxed::BoxAny any_to = std::move(any);
};

// The lambdas in the table capture nothing, so each converts to this plain function pointer. It
// takes the struct by non-const reference because some uses move from an owner a second time.
struct Case {
    void (*use)(MovedFrom&);
    Str message;
    u32 line;  // where the access is written; 0 when the panic names a library line
};

}  // namespace

TEST(moved_from, reading_the_value_panics_at_the_callers_line) {
    // Each entry must stay on a single source line: `__LINE__` then names the line of the access
    // inside its lambda, which is the line the panic has to report. Wrapping an entry could make
    // the two differ.
    const Case cases[] = {
        {[](MovedFrom& m) { (void)*m.box; }, "called `*` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)*static_cast<const Box<String>&>(m.box); }, "called `*` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)(*std::move(m.box)).len(); }, "called `*` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)m.box.as_ref(); }, "called `Box::as_ref()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)m.box.as_mut(); }, "called `Box::as_mut()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)std::move(m.box).into_inner(); }, "called `Box::into_inner()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)m.box.clone(); }, "called `Box::clone()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)m.box->len(); }, "called `->` on a moved-from Box", 0},
        {[](MovedFrom& m) { (void)(m.box == m.box_to); }, "called `*` on a moved-from Box", 0},
        {[](MovedFrom& m) { (void)format("{:?}"_f, m.box); }, "called `*` on a moved-from Box", 0},

        {[](MovedFrom& m) { (void)*m.c_box; }, "called `*` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)m.c_box.as_c_str(); }, "called `Box::as_c_str()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)m.c_box.clone(); }, "called `Box::clone()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)std::move(m.c_box).into_c_string(); }, "called `Box::into_c_string()` on a moved-from Box", __LINE__},
        {[](MovedFrom& m) { (void)format("{:?}"_f, m.c_box); }, "called `Box::as_c_str()` on a moved-from Box", 0},

        {[](MovedFrom& m) { (void)*m.arc; }, "called `*` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)m.arc.as_ref(); }, "called `Arc::as_ref()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)m.arc.clone(); }, "called `Arc::clone()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)Arc<String>::strong_count(m.arc); }, "called `Arc::strong_count()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)Arc<String>::weak_count(m.arc); }, "called `Arc::weak_count()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)Arc<String>::downgrade(m.arc); }, "called `Arc::downgrade()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)Arc<String>::get_mut(m.arc); }, "called `Arc::get_mut()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)Arc<String>::try_unwrap(std::move(m.arc)); }, "called `Arc::try_unwrap()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)Arc<String>::into_raw(std::move(m.arc)); }, "called `Arc::into_raw()` on a moved-from Arc", __LINE__},
        {[](MovedFrom& m) { (void)m.arc->len(); }, "called `->` on a moved-from Arc", 0},
        {[](MovedFrom& m) { (void)format("{}"_f, m.arc); }, "called `*` on a moved-from Arc", 0},

        {[](MovedFrom& m) { (void)m.error.as_dyn(); }, "called `BoxError::as_dyn()` on a moved-from BoxError", __LINE__},
        {[](MovedFrom& m) { (void)format("{}"_f, m.error); }, "called `BoxError::as_dyn()` on a moved-from BoxError", 0},
    };
    for (const Case& c : cases) {
        // Every case starts from a newly emptied set of owners, so a use that moves or consumes
        // one, such as `into_inner`, has no effect on the next case.
        MovedFrom m;
        ChildResult child = run_in_child([&] { c.use(m); });
        EXPECT_TRUE(child.exit_code != 0);
        String want = c.line != 0 ? format("'{}', {}:{}:"_f, c.message, Str(__FILE__), c.line) : format("'{}'"_f, c.message);
        if (!contains(child.stderr_text, want.as_str()))
            report_failure(__FILE__, c.line, core::fmt::format_args("expected {}\n  stderr: {}"_f, want, child.stderr_text).get());
    }
}

TEST(moved_from, what_needs_no_value_still_works) {
    MovedFrom m;
    EXPECT_TRUE(m.box.as_ptr() == nullptr);
    EXPECT_TRUE(m.c_box.as_ptr() == nullptr);
    EXPECT_TRUE(m.arc.as_ptr() == nullptr);
    // Moving out of an empty Arc gives another empty one and leaves `m.arc` as it was, so both
    // sides are null and compare equal, in whichever order the arguments are evaluated.
    EXPECT_TRUE(Arc<String>::ptr_eq(m.arc, Arc<String>(std::move(m.arc))));

    // A moved-from owner takes a new value and is whole again.
    m.box = Box<String>(String::from("again"));
    EXPECT_EQ((*m.box).as_str(), Str("again"));
    m.arc = Arc<String>::new_(String::from("shared"));
    // The count is 1 because this is a new allocation; `arc_to` still owns the earlier one and is
    // not counted here.
    EXPECT_EQ(Arc<String>::strong_count(m.arc), usize(1));

    // A moved-from Weak refers to nothing, like one whose value is gone.
    Weak<String> weak = Arc<String>::downgrade(m.arc);
    Weak<String> weak_to = std::move(weak);
    // `m.arc` still owns "shared", so the upgrade fails because this Weak was emptied, not because
    // the value is gone.
    EXPECT_TRUE(weak.upgrade().is_none());
    EXPECT_EQ(weak.strong_count(), usize(0));
    // Cloning an empty Weak gives another empty one, whereas `Arc::clone()` on an emptied Arc
    // panics in the table above.
    Weak<String> copy = weak.clone();
    EXPECT_TRUE(copy.upgrade().is_none());
    // The reference went along with the move: the new Weak still reaches the value.
    EXPECT_EQ((*weak_to.upgrade().unwrap()).as_str(), Str("shared"));

    // The type-erased boxes answer "nothing here" without a value.
    EXPECT_TRUE(!m.error.is<core::fmt::Error>());
    EXPECT_TRUE(m.error.take<core::fmt::Error>().is_none());
    EXPECT_TRUE(m.error.data() == nullptr);
    // The same type test succeeds on the box that took the value, so the negative answers above
    // come from the move and not from a wrong type.
    EXPECT_TRUE(m.error_to.is<core::fmt::Error>());
    EXPECT_TRUE(!m.any.is<int>());
    EXPECT_TRUE(m.any.downcast_ref<int>().is_none());
    EXPECT_EQ(*m.any_to.downcast_ref<int>(), 7);
}
