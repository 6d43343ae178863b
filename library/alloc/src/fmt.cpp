// Formatting into a new String.
#include <quor/alloc/fmt.hpp>

#include <quor/core/panicking.hpp>

namespace quor::alloc::fmt {

string::String format_inner(const core::fmt::Arguments& args, const Location& loc) {
    string::String out = string::String::with_capacity(args.estimated_capacity());
    core::fmt::Result r = core::fmt::write(out, args);
    if (r.is_err()) [[unlikely]]
        core::result::unwrap_failed("a formatting trait implementation returned an error",
                                    core::fmt::ArgumentV1::debug(r.error()), loc);
    return out;
}

}  // namespace quor::alloc::fmt
