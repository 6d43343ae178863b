// The credentials of a Unix socket's peer.
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/option.hpp>

namespace quor::std::os::unix::ucred {

struct UCred {
    u32 uid;
    u32 gid;
    Option<i32> pid;
    friend constexpr bool operator==(const UCred&, const UCred&) = default;
};

}  // namespace quor::std::os::unix::ucred

QUOR_DEBUG_STRUCT(quor::std::os::unix::ucred::UCred, uid, gid, pid);
