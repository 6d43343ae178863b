// Printing to descriptors 1 and 2.
//
// NOTE: output is unbuffered until the buffered standard streams exist;
// each formatting call writes its pieces straight to the descriptor.
#include <quor/std/io/stdio.hpp>

#include <errno.h>
#include <string.h>

#include <quor/core/panicking.hpp>
#include <quor/std/sys/unix/stdio.hpp>

namespace quor::std::io::stdio {

namespace {

void print_to(int fd, const core::fmt::Arguments& args, Str label) {
    sys::unix::stdio::RawWriter out(fd);
    if (core::fmt::write(out, args).is_ok()) return;
    int code = out.last_error();
    // A closed standard stream swallows everything.
    if (code == EBADF || code == 0) return;
    char text[128];
    // musl's strerror_r is the POSIX form: it fills the buffer.
    if (::strerror_r(code, text, sizeof text) != 0) text[0] = 0;
    Str message = Str::from_utf8_unchecked(text, strlen(text));
    core::panicking::panic_fmt(
        core::fmt::format_args("failed printing to {}: {} (os error {})"_f, label, message, code).get());
}

}  // namespace

void _print(const core::fmt::Arguments& args) { print_to(1, args, "stdout"); }
void _eprint(const core::fmt::Arguments& args) { print_to(2, args, "stderr"); }

}  // namespace quor::std::io::stdio
