// The orderly way out of the process, and the text form of ExitCode.
#include <quor/std/process.hpp>

#include <stdlib.h>

namespace quor::std::process {

void exit(i32 code) {
    rt::cleanup();
    ::exit(code);
}

}  // namespace quor::std::process

namespace quor::core::fmt {

namespace {
struct UnixExitStatus {
    u8 code;
};
}  // namespace

template <>
struct Debug<UnixExitStatus> {
    static Result fmt(const UnixExitStatus& s, Formatter& f) {
        return f.debug_tuple_field1_finish("unix_exit_status", ArgumentV1::debug(s.code));
    }
};

Result Debug<std::process::ExitCode>::fmt(const std::process::ExitCode& code, Formatter& f) {
    const UnixExitStatus inner{code.to_u8()};
    return f.debug_tuple_field1_finish("ExitCode", ArgumentV1::debug(inner));
}

}  // namespace quor::core::fmt
