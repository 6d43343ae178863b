// The Linux extensions of processes under their own names (also members
// of Command and Child):
//
//   cmd.create_pidfd(true);
//   Child c = QUOR_TRY(cmd.spawn());
//   BorrowedFd fd = QUOR_TRY(os::linux::process::ChildExt::pidfd(c));
//
// The namespace is `linux_`; `linux` names it too unless the compiler
// makes `linux` a macro (the GNU dialects, -std=gnu++20, define it as 1).
#pragma once

#include <quor/std/process/command.hpp>

namespace quor::std::os::linux_::process {

struct CommandExt {
    static std::process::Command& create_pidfd(std::process::Command& c, bool v) { return c.create_pidfd(v); }
};

struct ChildExt {
    /// The process descriptor; Uncategorized "No pidfd was created." without one.
    static io::Result<fd::BorrowedFd> pidfd(const std::process::Child& c) { return c.pidfd(); }
    /// Takes the process descriptor out of the child; the same error without one.
    static io::Result<fd::OwnedFd> take_pidfd(std::process::Child& c) { return c.take_pidfd(); }
};

}  // namespace quor::std::os::linux_::process

#ifndef linux
namespace quor::std::os {
namespace linux = linux_;
}
#endif
