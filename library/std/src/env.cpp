// Environment variables, argument text, and the text forms of this module.
#include <quor/std/env.hpp>

#include <quor/std/sys/unix/path.hpp>

namespace quor::std::env {

Option<OsString> _var_os(OsStr key) { return sys::unix::os::getenv(key); }

Result<String, VarError> _var(OsStr key) {
    Option<OsString> v = _var_os(key);
    if (v.is_none()) return Err(VarError::NotPresent());
    // The move gives up v, which is not read again. On failure into_string hands back the original
    // string, and NotUnicode carries it to the caller, so no bytes are lost.
    auto text = static_cast<OsString&&>(*v).into_string();
    if (text.is_err()) return Err(VarError::NotUnicode(static_cast<decltype(text)&&>(text).unwrap_err_unchecked()));
    return Ok(static_cast<decltype(text)&&>(text).unwrap_unchecked());
}

// Failure is a panic, not a return value. `loc` is passed along so that the panic reports the
// place the caller supplied instead of this function.
void _set_var(OsStr key, OsStr value, const Location& loc) {
    io::Result<Unit> r = sys::unix::os::setenv(key, value);
    if (r.is_err()) [[unlikely]]
        core::panicking::panic_fmt(
            core::fmt::format_args("failed to set environment variable `{:?}` to `{:?}`: {}"_f, key, value, r.error()).get(),
            loc);
}

void _remove_var(OsStr key, const Location& loc) {
    io::Result<Unit> r = sys::unix::os::unsetenv(key);
    if (r.is_err()) [[unlikely]]
        core::panicking::panic_fmt(
            core::fmt::format_args("failed to remove environment variable `{:?}`: {}"_f, key, r.error()).get(), loc);
}

// Panics at the first name or value that is not Unicode rather than skipping it. The pair has
// already left `inner` by then. The name is converted first, so it is the one reported when both
// are bad.
Option<Vars::Item> Vars::next(const Location& loc) {
    Option<VarsOs::Item> pair = inner.next();
    if (pair.is_none()) return None;
    String name = static_cast<OsString&&>(pair->first).into_string().unwrap(loc);
    String value = static_cast<OsString&&>(pair->second).into_string().unwrap(loc);
    return Some(Item(static_cast<String&&>(name), static_cast<String&&>(value)));
}

Option<String> Args::next(const Location& loc) {
    Option<OsString> a = inner.next();
    if (a.is_none()) return None;
    return Some(static_cast<OsString&&>(*a).into_string().unwrap(loc));
}

// Draws on the same inner iterator as next, from the other end, and panics in the same way on an
// argument that is not Unicode.
Option<String> Args::next_back(const Location& loc) {
    Option<OsString> a = inner.next_back();
    if (a.is_none()) return None;
    return Some(static_cast<OsString&&>(*a).into_string().unwrap(loc));
}

io::Result<PathBuf> current_dir() { return sys::unix::path::getcwd(); }

// The working directory belongs to the whole process, so a change here also affects relative paths
// used by other threads.
io::Result<Unit> set_current_dir(Path path) { return sys::unix::os::chdir(path); }

}  // namespace quor::std::env

namespace quor::core::fmt {

Result Display<std::env::VarError>::fmt(const std::env::VarError& e, Formatter& f) {
    if (e.is_not_present()) return f.write_str("environment variable not found");
    // The dereference relies on the check above: the string exists only in the NotUnicode case.
    return write(f, "environment variable was not valid unicode: {:?}"_f, *e.not_unicode());
}

Result Debug<std::env::VarError>::fmt(const std::env::VarError& e, Formatter& f) {
    if (e.is_not_present()) return f.write_str("NotPresent");
    return f.debug_tuple_field1_finish("NotUnicode", ArgumentV1::debug(*e.not_unicode()));
}

namespace {
// A (name, value) pair in the tuple form ("A", "b").
struct PairDebug {
    // Borrowed, not copied: the pair must stay alive while it is being printed.
    const std::sys::unix::os::Env::Item* pair;
};
}  // namespace

template <>
struct Debug<PairDebug> {
    static Result fmt(const PairDebug& p, Formatter& f) {
        // The empty name leaves just the parentheses and the two fields.
        auto t = f.debug_tuple("");
        t.field(p.pair->first);
        t.field(p.pair->second);
        return t.finish();
    }
};

namespace {
// Gives a slice of arguments its own Debug form, which ArgsOs and Args share.
struct ArgList {
    Slice<const OsString> items;
};
struct PairList {
    Slice<const std::sys::unix::os::Env::Item> items;
};
}  // namespace

template <>
struct Debug<ArgList> {
    static Result fmt(const ArgList& a, Formatter& f) {
        auto l = f.debug_list();
        for (const OsString& s : a.items) l.entry(s);
        return l.finish();
    }
};
template <>
struct Debug<PairList> {
    static Result fmt(const PairList& a, Formatter& f) {
        auto l = f.debug_list();
        for (const auto& p : a.items) l.entry(PairDebug{&p});
        return l.finish();
    }
};

Result Debug<std::env::ArgsOs>::fmt(const std::env::ArgsOs& a, Formatter& f) {
    // The temporary ArgList lives until the end of the return statement, so it is still there when
    // the formatter reads it. The iterator is const here, so printing uses up no arguments.
    return f.debug_struct_field1_finish("ArgsOs", "inner", ArgumentV1::debug(ArgList{a.inner.as_slice()}));
}
Result Debug<std::env::Args>::fmt(const std::env::Args& a, Formatter& f) {
    // Goes through two levels of `inner` to reach the slice, so the list appears directly under
    // Args, with no ArgsOs layer in between.
    return f.debug_struct_field1_finish("Args", "inner", ArgumentV1::debug(ArgList{a.inner.inner.as_slice()}));
}
Result Debug<std::env::VarsOs>::fmt(const std::env::VarsOs& v, Formatter& f) {
    return f.debug_struct_field1_finish("VarsOs", "inner", ArgumentV1::debug(PairList{v.inner.as_slice()}));
}
Result Debug<std::env::Vars>::fmt(const std::env::Vars& v, Formatter& f) {
    return f.debug_struct_field1_finish("Vars", "inner", ArgumentV1::debug(PairList{v.inner.inner.as_slice()}));
}

}  // namespace quor::core::fmt
