// Fatal runtime errors and the immediate exits.
#include <quor/std/rt.hpp>

#include <stdlib.h>

#include <quor/core/intrinsics.hpp>
#include <quor/std/sys/unix/stdio.hpp>

namespace quor::std::sys::unix {
void abort_internal() { ::abort(); }
}  // namespace quor::std::sys::unix

namespace quor::std::process {
void abort() { sys::unix::abort_internal(); }
}  // namespace quor::std::process

namespace quor::std::rt {

namespace {

// Gathers a message on the stack so that it reaches the descriptor in one
// write when it fits (longer text goes out in parts of the buffer's size):
// a panic's line then costs one system call rather than one per piece, and
// stays whole when other threads write at the same time. It allocates
// nothing and takes no lock.
class MessageBuffer final : public core::fmt::Write {
   public:
    explicit MessageBuffer(core::fmt::Write& out) : out_(out) {}

    core::fmt::Result write_str(Str s) override {
        if (s.len() > sizeof buf_ - len_) {
            QUOR_TRY(flush());
            if (s.len() > sizeof buf_) return out_.write_str(s);
        }
        core::intrinsics::copy_nonoverlapping(buf_ + len_, s.as_ptr(), s.len());
        len_ += s.len();
        return Ok();
    }

    /// Writes what is gathered; the buffer is empty afterwards.
    core::fmt::Result flush() {
        usize n = len_;
        len_ = 0;
        if (n == 0) return Ok();
        return out_.write_str(Str::from_utf8_unchecked(buf_, n));
    }

   private:
    core::fmt::Write& out_;
    usize len_ = 0;
    char buf_[512];
};

}  // namespace

void rtprintpanic(const core::fmt::Arguments& args) {
    auto out = sys::unix::stdio::panic_output();
    MessageBuffer message(out);
    // A form that fails leaves what it wrote; that part still goes out.
    (void)core::fmt::write(message, args);
    (void)message.flush();
}

void rtabort(const core::fmt::Arguments& args) {
    rtprintpanic("fatal runtime error: {}\n"_f, args);
    sys::unix::abort_internal();
}

}  // namespace quor::std::rt

#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>

namespace quor::std::rt {

// NOTE: the start-up and clean-up sequences (standard descriptors, SIGPIPE,
// stack guard, arguments, flushing) arrive with the runtime start-up
// module; for now the program's main runs directly inside the panic
// boundary.
isize lang_start_internal(const MainFn& main, isize, const u8* const*, u8) {
    auto result = panic::catch_unwind([&] { return main.call(main.data); });
    if (result.is_ok()) return static_cast<isize>(static_cast<decltype(result)&&>(result).unwrap_unchecked());
    // The payload's destructor is user code and may panic in turn.
    BoxAny payload = static_cast<decltype(result)&&>(result).unwrap_err_unchecked();
    if (panic::catch_unwind([&] { BoxAny dropped = static_cast<BoxAny&&>(payload); }).is_err())
        rtabort("drop of the panic payload panicked"_f);
    return 101;
}

}  // namespace quor::std::rt
