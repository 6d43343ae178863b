// Printing to descriptors 1 and 2.
//
// NOTE: output is unbuffered until the buffered standard streams exist;
// each formatting call writes its pieces straight to the descriptor.
#include <quor/std/io/stdio.hpp>

#include <errno.h>

#include <quor/core/panicking.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/sys/unix/stdio.hpp>

namespace quor::std::io::stdio {

namespace {

void print_to(int fd, const core::fmt::Arguments& args, Str label) {
    sys::unix::stdio::RawWriter out(fd);
    if (core::fmt::write(out, args).is_ok()) return;
    int code = out.last_error();
    // A closed standard stream swallows everything.
    if (code == EBADF) return;
    // No I/O error: a text form failed by itself.
    const Error error = code != 0 ? Error::from_raw_os_error(code) : Error::from_static_message(FORMATTER_ERROR);
    core::panicking::panic_fmt(core::fmt::format_args("failed printing to {}: {}"_f, label, error).get());
}

}  // namespace

void _print(const core::fmt::Arguments& args) { print_to(1, args, "stdout"); }
void _eprint(const core::fmt::Arguments& args) { print_to(2, args, "stderr"); }
void cleanup() {}

}  // namespace quor::std::io::stdio
