// io::Error: the kinds and their texts, the errno table, every
// representation with its text forms, the system-call checks and the
// stack C-string helper.
#include "harness.hpp"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/sys/unix/mod.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::io::Error;
using quor::std::io::ErrorKind;
using quor::std::sys::unix::cvt;
using quor::std::sys::unix::cvt_nz;
using quor::std::sys::unix::cvt_r;
using quor::std::sys::unix::decode_error_kind;
using quor::std::sys::unix::run_with_cstr;

namespace {

// A user error with a cause.
struct Inner {
    int n;
};
struct Outer {
    Inner inner;
    // Declared here and defined only after the formatting specialisations below, so that
    // DynError::of(inner) is instantiated once Inner has both its Debug and its Display form.
    Option<core::error::DynError> source() const;
};

}  // namespace

// The anonymous namespace is closed before this point because a specialisation of
// quor::core::fmt::Display has to be written in a namespace that encloses the template.
QUOR_DEBUG_STRUCT(Inner, n)
QUOR_DEBUG_STRUCT(Outer, inner)
template <>
struct quor::core::fmt::Display<Inner> {
    // The number is part of the text so that a check can tell which Inner was reached: Inner{7}
    // renders as "inner 7".
    static Result fmt(const Inner& e, Formatter& f) { return write(f, "inner {}"_f, e.n); }
};
template <>
struct quor::core::fmt::Display<Outer> {
    static Result fmt(const Outer&, Formatter& f) { return f.pad("outer"); }
};
Option<core::error::DynError> Outer::source() const { return core::error::DynError::of(inner); }

TEST(io_error, kinds_and_texts) {
    // The row index is the numeric value of the kind, since the loop below casts v to ErrorKind.
    // The rows must therefore stay in the order of the enumerator values; a row put in the wrong
    // place makes every row between the two positions fail. The first column is the Debug name,
    // the second the Display text.
    const char* table[][2] = {
        {"NotFound", "entity not found"},
        {"PermissionDenied", "permission denied"},
        {"ConnectionRefused", "connection refused"},
        {"ConnectionReset", "connection reset"},
        {"HostUnreachable", "host unreachable"},
        {"NetworkUnreachable", "network unreachable"},
        {"ConnectionAborted", "connection aborted"},
        {"NotConnected", "not connected"},
        {"AddrInUse", "address in use"},
        {"AddrNotAvailable", "address not available"},
        {"NetworkDown", "network down"},
        {"BrokenPipe", "broken pipe"},
        {"AlreadyExists", "entity already exists"},
        {"WouldBlock", "operation would block"},
        {"NotADirectory", "not a directory"},
        {"IsADirectory", "is a directory"},
        {"DirectoryNotEmpty", "directory not empty"},
        {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
        {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
        {"StaleNetworkFileHandle", "stale network file handle"},
        {"InvalidInput", "invalid input parameter"},
        {"InvalidData", "invalid data"},
        {"TimedOut", "timed out"},
        {"WriteZero", "write zero"},
        {"StorageFull", "no storage space"},
        {"NotSeekable", "seek on unseekable file"},
        {"FilesystemQuotaExceeded", "filesystem quota exceeded"},
        {"FileTooLarge", "file too large"},
        {"ResourceBusy", "resource busy"},
        {"ExecutableFileBusy", "executable file busy"},
        {"Deadlock", "deadlock"},
        {"CrossesDevices", "cross-device link or rename"},
        {"TooManyLinks", "too many links"},
        {"InvalidFilename", "invalid filename"},
        {"ArgumentListTooLong", "argument list too long"},
        {"Interrupted", "operation interrupted"},
        {"Unsupported", "unsupported"},
        {"UnexpectedEof", "unexpected end of file"},
        {"OutOfMemory", "out of memory"},
        {"Other", "other error"},
        {"Uncategorized", "uncategorized error"},
    };
    // Ties the table to the literal 41 used as the loop bound, so a row added without raising the
    // bound stops the build instead of going unchecked.
    static_assert(sizeof(table) / sizeof(table[0]) == 41);
    for (u8 v = 0; v < 41; ++v) {
        const ErrorKind k = ErrorKind(v);
        EXPECT_EQ(render("{:?}"_f, k), Str::from_utf8_unchecked(table[v][0], strlen(table[v][0])));
        // 80 is wider than the longest text in the table, so if the width were applied the result
        // would start with spaces and the comparison would fail.
        EXPECT_EQ(render("{:>80}"_f, k), Str::from_utf8_unchecked(table[v][1], strlen(table[v][1])));
        // A bare kind: its description, placeholder options ignored.
        const Error e = Error::from(k);
        EXPECT_TRUE(e.kind() == k);
        EXPECT_EQ(render("{:>80}"_f, e), Str::from_utf8_unchecked(table[v][1], strlen(table[v][1])));
        // For a bare kind the description is the same text as Display; for OS errors the two
        // differ, as os_error_forms checks.
        EXPECT_EQ(e.description(), Str::from_utf8_unchecked(table[v][1], strlen(table[v][1])));
    }
    // The Debug form of the error wraps the name in Kind(...), while the ErrorKind itself prints
    // the name alone.
    EXPECT_EQ(render("{:?}"_f, Error::from(ErrorKind::WouldBlock)), "Kind(WouldBlock)"_s);
}

TEST(io_error, errno_table_and_round_trip) {
    // The codes are Linux errno numbers written out as literals, so the rows hold only for that
    // numbering. Codes 1 and 13 share PermissionDenied; each other kind listed here has a single
    // code.
    struct Row {
        int code;
        ErrorKind kind;
    };
    const Row rows[] = {
        {1, ErrorKind::PermissionDenied},  {2, ErrorKind::NotFound},         {4, ErrorKind::Interrupted},
        {7, ErrorKind::ArgumentListTooLong}, {11, ErrorKind::WouldBlock},    {12, ErrorKind::OutOfMemory},
        {13, ErrorKind::PermissionDenied}, {16, ErrorKind::ResourceBusy},     {17, ErrorKind::AlreadyExists},
        {18, ErrorKind::CrossesDevices},   {20, ErrorKind::NotADirectory},    {21, ErrorKind::IsADirectory},
        {22, ErrorKind::InvalidInput},     {26, ErrorKind::ExecutableFileBusy}, {27, ErrorKind::FileTooLarge},
        {28, ErrorKind::StorageFull},      {29, ErrorKind::NotSeekable},      {30, ErrorKind::ReadOnlyFilesystem},
        {31, ErrorKind::TooManyLinks},     {32, ErrorKind::BrokenPipe},       {35, ErrorKind::Deadlock},
        {36, ErrorKind::InvalidFilename},  {38, ErrorKind::Unsupported},      {39, ErrorKind::DirectoryNotEmpty},
        {40, ErrorKind::FilesystemLoop},   {98, ErrorKind::AddrInUse},        {99, ErrorKind::AddrNotAvailable},
        {100, ErrorKind::NetworkDown},     {101, ErrorKind::NetworkUnreachable}, {103, ErrorKind::ConnectionAborted},
        {104, ErrorKind::ConnectionReset}, {107, ErrorKind::NotConnected},    {110, ErrorKind::TimedOut},
        {111, ErrorKind::ConnectionRefused}, {113, ErrorKind::HostUnreachable}, {116, ErrorKind::StaleNetworkFileHandle},
        {122, ErrorKind::FilesystemQuotaExceeded},
    };
    // The range starts below zero and runs past 122, the highest listed code, so the gaps are
    // tested too. Code 5, for instance, matches no row, want stays Uncategorized, and the error
    // must still give back 5 as its raw code.
    for (int code = -2; code <= 200; ++code) {
        ErrorKind want = ErrorKind::Uncategorized;
        for (const Row& r : rows)
            if (r.code == code) want = r.kind;
        EXPECT_TRUE(decode_error_kind(code) == want);
        const Error e = Error::from_raw_os_error(code);
        EXPECT_TRUE(e.kind() == want);
        EXPECT_EQ(e.raw_os_error(), Some(code));
        // An OS error holds just a number, so there is no inner object to hand out.
        EXPECT_TRUE(e.get_ref().is_none());
    }
}

TEST(io_error, os_error_forms) {
    const Error e = Error::from_raw_os_error(2);
    // The expected wording is taken from strerror at run time, so the test follows the C library
    // in use instead of fixing its message.
    const char* c_text = strerror(2);
    const Str text = Str::from_utf8_unchecked(c_text, strlen(c_text));
    char want[200];
    // snprintf returns the length without the terminating NUL, which is exactly the length the Str
    // needs. It also returns the full length when it truncates, so want must stay large enough for
    // the whole message.
    int n = snprintf(want, sizeof want, "%s (os error 2)", c_text);
    EXPECT_EQ(render("{}"_f, e), Str::from_utf8_unchecked(want, usize(n)));
    EXPECT_EQ(render("{:>100}"_f, e), Str::from_utf8_unchecked(want, usize(n)));  // no padding
    n = snprintf(want, sizeof want, "Os { code: 2, kind: NotFound, message: \"%s\" }", c_text);
    EXPECT_EQ(render("{:?}"_f, e), Str::from_utf8_unchecked(want, usize(n)));
    // Only the opening lines of the pretty form are compared; they hold the code and kind, one
    // field per line, indented by four spaces.
    EXPECT_TRUE(contains(render("{:#?}"_f, e), "Os {\n    code: 2,\n    kind: NotFound,\n"_s));
    // For an OS error description() gives the fixed text of the kind, with neither the strerror
    // wording nor the code that Display shows.
    EXPECT_EQ(Error::from_raw_os_error(13).description(), "permission denied"_s);
    // Numbers the C library does not know keep their sign.
    const char* unknown = strerror(-5);
    n = snprintf(want, sizeof want, "%s (os error -5)", unknown);
    EXPECT_EQ(render("{}"_f, Error::from_raw_os_error(-5)), Str::from_utf8_unchecked(want, usize(n)));
    EXPECT_TRUE(contains(render("{:?}"_f, e), text));
    // Set directly before the call because last_os_error reads whatever errno holds at that
    // moment, and any library call in between could change it.
    errno = ENOTDIR;
    EXPECT_EQ(Error::last_os_error().raw_os_error(), Some(ENOTDIR));
    // The whole error is one 64-bit word whose low two bits tell the representations apart. The
    // tests in this file expect 0 for a static message, 1 for a custom error object, 2 for an OS
    // code and 3 for a bare kind.
    static_assert(sizeof(Error) == 8);
    EXPECT_EQ(Error::from_raw_os_error(2).repr() & 3, u64(2));
    EXPECT_EQ(Error::from(ErrorKind::NotFound).repr() & 3, u64(3));
}

TEST(io_error, static_messages) {
    const Error e = Error::from_static_message(quor::std::io::NUL_ERR);
    EXPECT_TRUE(e.kind() == ErrorKind::InvalidInput);
    EXPECT_EQ(e.repr() & 3, u64(0));
    // A static message does obey the width, unlike an OS error or a bare kind: the text is 42
    // characters, so a width of 45 puts three spaces in front.
    EXPECT_EQ(render("[{:>45}]"_f, e), "[   file name contained an unexpected NUL byte]"_s);
    EXPECT_EQ(render("{:?}"_f, e),
              "Error { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" }"_s);
    EXPECT_EQ(render("{:?}"_f, quor::std::io::NUL_ERR),
              "SimpleMessage { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" }"_s);
    EXPECT_EQ(e.description(), "file name contained an unexpected NUL byte"_s);
    EXPECT_TRUE(e.raw_os_error().is_none() && e.get_ref().is_none() && e.source().is_none());

    // The literal operator receives the length, so the string is three bytes with a NUL in the
    // middle, which CString refuses. The converted error has the same kind as NUL_ERR but a
    // message of its own.
    auto nul = alloc::ffi::CString::new_("a\0b"_s);
    ASSERT_TRUE(nul.is_err());
    const Error from_nul = Error::from(static_cast<decltype(nul)&&>(nul).unwrap_err());
    EXPECT_EQ(render("{}"_f, from_nul), "data provided contains a nul byte"_s);
    EXPECT_TRUE(from_nul.kind() == ErrorKind::InvalidInput);
}

TEST(io_error, custom_errors) {
    // A plain string is stored as a StringError, which is the type the downcasts below have to
    // name to get the text back.
    Error e = Error::new_(ErrorKind::Other, "oh no");
    EXPECT_EQ(e.repr() & 3, u64(1));
    EXPECT_TRUE(e.kind() == ErrorKind::Other);
    EXPECT_EQ(render("{}"_f, e), "oh no"_s);
    // The width reaches the inner object's own Display: five characters in a width of 7 leave two
    // spaces.
    EXPECT_EQ(render("{:>7}"_f, e), "  oh no"_s);
    EXPECT_EQ(render("{:?}"_f, e), "Custom { kind: Other, error: \"oh no\" }"_s);
    EXPECT_TRUE(e.raw_os_error().is_none());
    ASSERT_TRUE(e.get_ref().is_some());
    EXPECT_EQ((*e.get_ref()).downcast_ref<quor::std::io::StringError>()->text, "oh no"_s);
    EXPECT_EQ(e.description(), "oh no"_s);
    EXPECT_TRUE(e.get_mut().is_some());

    // Moving keeps exactly one owner.
    Error moved = static_cast<Error&&>(e);
    Error other = Error::other(String::from("owned text"));
    // The target already owns an object here, so the assignment has to let go of "owned text"
    // before or while it takes over "oh no".
    other = static_cast<Error&&>(moved);
    EXPECT_EQ(render("{}"_f, other), "oh no"_s);

    // downcast consumes the error, hence the cast to an rvalue. On a match it yields the inner
    // object itself, no longer wrapped in an Error.
    auto text = static_cast<Error&&>(other).downcast<quor::std::io::StringError>();
    ASSERT_TRUE(text.is_ok());
    EXPECT_EQ(text.value().text, "oh no"_s);

    Error typed = Error::new_(ErrorKind::InvalidData, Outer{Inner{7}});
    EXPECT_EQ(render("{}"_f, typed), "outer"_s);
    EXPECT_EQ(render("{:?}"_f, typed), "Custom { kind: InvalidData, error: Outer { inner: Inner { n: 7 } } }"_s);
    // source() asks the inner object for its cause and does not return the object itself, so the
    // text is "inner 7" and not "outer".
    ASSERT_TRUE(typed.source().is_some());
    EXPECT_EQ(render("{}"_f, *typed.source()), "inner 7"_s);
    // Outer supplies no description, so the fixed fallback text appears, whereas a StringError
    // answers with its own text.
    EXPECT_EQ(typed.description(), "description() is deprecated; use Display"_s);
    // A downcast to the wrong type hands the error back unchanged. The checks that follow find its
    // kind and its Outer object still in place, so a caller can try another type.
    auto wrong = static_cast<Error&&>(typed).downcast<quor::std::io::StringError>();
    ASSERT_TRUE(wrong.is_err());
    EXPECT_TRUE(wrong.error().kind() == ErrorKind::InvalidData);
    Option<alloc::boxed::BoxError> inner = static_cast<Error&&>(wrong.error()).into_inner();
    ASSERT_TRUE(inner.is_some());
    EXPECT_TRUE(inner->is<Outer>());
    // Only a custom error has an object to give up; a bare kind yields none.
    EXPECT_TRUE(Error::from(ErrorKind::NotFound).into_inner().is_none());

    // With no inner object a downcast cannot match, and the error comes back with its code intact.
    auto os = Error::from_raw_os_error(5).downcast<Outer>();
    EXPECT_EQ(os.error().raw_os_error(), Some(5));
}

TEST(io_error, system_call_checks) {
    // cvt treats -1 as failure and builds the error from errno, so errno must be set first.
    errno = EBADF;
    auto r = cvt(-1);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().raw_os_error(), Some(EBADF));
    // Values other than -1 pass through in their own integer type, zero included.
    EXPECT_EQ(cvt(i64(42)).value(), i64(42));
    EXPECT_EQ(cvt(i8(0)).value(), i8(0));
    int calls = 0;
    // cvt_r repeats the call while it fails with EINTR. Calls 1 and 2 are interrupted and call 3
    // returns 7, so the counter ends at 3.
    auto retried = cvt_r([&] {
        ++calls;
        if (calls < 3) {
            errno = EINTR;
            return -1;
        }
        return 7;
    });
    EXPECT_EQ(retried.value(), 7);
    EXPECT_EQ(calls, 3);
    calls = 0;
    // Any other errno ends the loop at once: EAGAIN is reported after a single call.
    auto failed = cvt_r([&] {
        ++calls;
        errno = EAGAIN;
        return -1;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(failed.error().kind() == ErrorKind::WouldBlock);
    // cvt_nz takes the error code from its argument, with 0 as success. errno still holds EAGAIN
    // from the lambda above, so getting 22 back shows that errno is not consulted.
    EXPECT_TRUE(cvt_nz(0).is_ok());
    EXPECT_EQ(cvt_nz(22).error().raw_os_error(), Some(22));
}

TEST(io_error, c_strings_for_names) {
    // No byte of the array is a NUL, so the helper has to supply the terminator itself. Static
    // storage also keeps the array away from the stack, so a pointer into it would not be mistaken
    // for the stack buffer.
    static u8 name[600];
    for (u8& c : name) c = 'n';
    int here = 0;
    auto on_stack = [&](core::ffi::CStr c) {
        // Within a few KiB of this frame: the stack buffer.
        const isize d = reinterpret_cast<const char*>(c.as_ptr()) - reinterpret_cast<const char*>(&here);
        return d > -8192 && d < 8192;
    };
    // The lengths sit on both sides of the limit: 383 bytes and a terminator make 384 and stay on
    // the stack, while 384 bytes would need 385 and must go elsewhere. Zero checks the empty name.
    for (usize len : {usize(0), usize(1), usize(383), usize(384), usize(599)}) {
        bool stack = false;
        // Starts at a value that is none of the tested lengths, so a closure that never ran cannot
        // pass, not even for length 0.
        usize seen = ~usize(0);
        auto r = run_with_cstr(Bytes(name, len), [&](core::ffi::CStr c) -> quor::std::io::Result<int> {
            seen = c.count_bytes();
            stack = on_stack(c);
            return Ok(5);
        });
        EXPECT_EQ(r.value(), 5);
        EXPECT_EQ(seen, len);
        EXPECT_EQ(stack, len < 384);
    }
    // One length for each side of the stack limit, so both paths must find the NUL at index 100
    // and return the error without running the closure.
    for (usize len : {usize(383), usize(384)}) {
        name[100] = 0;
        bool called = false;
        auto r = run_with_cstr(Bytes(name, len), [&](core::ffi::CStr) -> quor::std::io::Result<int> {
            called = true;
            return Ok(1);
        });
        name[100] = 'n';
        EXPECT_FALSE(called);
        ASSERT_TRUE(r.is_err());
        EXPECT_TRUE(r.error().kind() == ErrorKind::InvalidInput);
        EXPECT_EQ(render("{}"_f, r.error()), "file name contained an unexpected NUL byte"_s);
    }
}

// io::Result<Unit> is one word, 0 on success, and carries every variant.
static_assert(sizeof(quor::std::io::Result<Unit>) == sizeof(u64));
// A usize may take any 64-bit value, which leaves no bit pattern free to mark an error, so a
// second word is needed.
static_assert(sizeof(quor::std::io::Result<usize>) == 2 * sizeof(u64));

namespace {
// On an error QUOR_TRY returns early, so the error is moved out of the argument and into a new
// Result; on success control reaches the last line.
quor::std::io::Result<Unit> pass_through(quor::std::io::Result<Unit> r) {
    QUOR_TRY(static_cast<quor::std::io::Result<Unit>&&>(r));
    return Ok();
}
}  // namespace

TEST(io_error, one_word_result_round_trips_every_variant) {
    using quor::std::io::Result;
    Result<Unit> ok = Ok();
    EXPECT_TRUE(ok.is_ok());
    u64 word;
    // Copying the bytes reads the raw word without an aliasing violation.
    __builtin_memcpy(&word, &ok, sizeof word);
    // A static message has tag 0 as well, so the tag alone cannot mark success; the static message
    // case below checks that such an error is still seen as one.
    EXPECT_EQ(word, u64(0));
    EXPECT_TRUE(pass_through(Ok()).is_ok());

    // Each case holds a function because the loop needs two fresh errors from it: one to read the
    // tag and one to move through the results. The text is matched as a part of the output, since
    // an OS message begins with wording from the C library.
    struct Case {
        Error (*make)();
        ErrorKind kind;
        const char* text;
    } cases[] = {
        {[] { return Error::from_raw_os_error(2); }, ErrorKind::NotFound, "(os error 2)"},
        {[] { return Error(ErrorKind::WouldBlock); }, ErrorKind::WouldBlock, "operation would block"},
        {[] { return Error::from_static_message(quor::std::io::NUL_ERR); }, ErrorKind::InvalidInput,
         "file name contained an unexpected NUL byte"},
        {[] { return Error::new_(ErrorKind::Other, "custom text"); }, ErrorKind::Other, "custom text"},
    };
    for (const Case& c : cases) {
        // Only the tag is compared, because the rest of the word need not be equal for two custom
        // errors made separately.
        const u64 repr = c.make().repr() & Error::TAG_MASK;
        Result<Unit> r = Err(c.make());
        ASSERT_TRUE(r.is_err());
        Result<Unit> moved = pass_through(static_cast<Result<Unit>&&>(r));  // move, then QUOR_TRY
        ASSERT_TRUE(moved.is_err());
        EXPECT_EQ(moved.error().kind(), c.kind);
        EXPECT_EQ(moved.error().repr() & Error::TAG_MASK, repr);
        EXPECT_TRUE(contains(format("{}"_f, moved.error()).as_str(), Str::from_utf8_unchecked(c.text, strlen(c.text))));
        Result<Unit> assigned = Ok();
        assigned = static_cast<Result<Unit>&&>(moved);
        EXPECT_TRUE(assigned.is_err());
        Error back = static_cast<Result<Unit>&&>(assigned).unwrap_err();
        EXPECT_EQ(back.kind(), c.kind);
        // unwrap_err has just moved the error out, so this checks that a moved-from Result can be
        // assigned to and used again.
        assigned = Ok();
        EXPECT_TRUE(assigned.is_ok());
    }
    EXPECT_EQ(format("{:?}"_f, Result<Unit>(Err(Error(ErrorKind::NotFound)))).as_str(),
              "Err(Kind(NotFound))"_s);
    EXPECT_EQ(format("{:?}"_f, Result<Unit>(Ok())).as_str(), "Ok(())"_s);
}

// An owned error object given to new_ is used as it is, not boxed again.
TEST(io_error, new_with_an_owned_error_object_keeps_it) {
    Error e = Error::new_(ErrorKind::InvalidData, alloc::boxed::BoxError::new_(Inner{7}));
    ASSERT_TRUE(e.get_ref().is_some());
    // If new_ had wrapped the box in another one, the inner type would be the box and this check,
    // like the downcast below, would fail.
    EXPECT_TRUE(e.get_ref()->is<Inner>());
    EXPECT_EQ(format("{}"_f, e).as_str(), "inner 7"_s);
    auto down = static_cast<Error&&>(e).downcast<Inner>();
    ASSERT_TRUE(down.is_ok());
    EXPECT_EQ(down.value().n, 7);
}

namespace {
// An error whose older cause differs from its source.
struct TwoCauses {
    // The two numbers differ so that the rendered text shows which of source() and cause() was
    // called.
    Inner a{1};
    Inner b{2};
    Option<core::error::DynError> source() const { return core::error::DynError::of(a); }
    Option<core::error::DynError> cause() const { return core::error::DynError::of(b); }
};
}  // namespace
QUOR_DEBUG_STRUCT(TwoCauses, a, b)
template <>
struct quor::core::fmt::Display<TwoCauses> {
    static Result fmt(const TwoCauses&, Formatter& f) { return f.write_str("two"); }
};

TEST(io_error, cause_is_the_inner_objects_own_cause) {
    // Both calls go to the same inner object: source() reaches a and gives "inner 1", cause()
    // reaches b and gives "inner 2".
    Error both = Error::other(TwoCauses{});
    EXPECT_EQ(format("{}"_f, both.source().unwrap()).as_str(), "inner 1"_s);
    EXPECT_EQ(format("{}"_f, both.cause().unwrap()).as_str(), "inner 2"_s);
    // Without a cause of its own an object's cause is its source.
    Error one = Error::other(Outer{Inner{5}});
    EXPECT_EQ(format("{}"_f, one.cause().unwrap()).as_str(), "inner 5"_s);
    // A bare kind has no inner object to ask, so it has no cause.
    EXPECT_TRUE(Error(ErrorKind::NotFound).cause().is_none());
}
