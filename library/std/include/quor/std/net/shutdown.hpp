// Which halves of a connection shutdown() closes.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::std::net {

/// The values are shutdown(2)'s SHUT_RD, SHUT_WR and SHUT_RDWR.
enum class Shutdown : u8 { Read = 0, Write = 1, Both = 2 };

}  // namespace quor::std::net

namespace quor::core::fmt {
/// "Read", "Write" or "Both".
template <>
struct Debug<std::net::Shutdown> {
    static Result fmt(const std::net::Shutdown& s, Formatter& f) {
        static constexpr Str NAMES[] = {"Read", "Write", "Both"};
        return f.write_str(NAMES[usize(s)]);
    }
};
}  // namespace quor::core::fmt
