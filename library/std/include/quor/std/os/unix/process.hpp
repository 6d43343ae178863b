// The Unix extensions of processes under their own names. They are also
// members of Command, ExitStatus and ExitStatusError (the usual way to
// call them); these forwarders keep the extension-trait spelling:
//
//   os::unix::process::CommandExt::uid(cmd, 1000);
//   io::Error e = os::unix::process::CommandExt::exec(cmd);
//   ExitStatus s = os::unix::process::ExitStatusExt::from_raw(0x0009);
#pragma once

#include <utility>

#include <quor/std/process/command.hpp>

namespace quor::std::os::unix::process {

struct CommandExt {
    using Command = std::process::Command;
    static Command& uid(Command& c, u32 id) { return c.uid(id); }
    static Command& gid(Command& c, u32 id) { return c.gid(id); }
    static Command& groups(Command& c, Slice<const u32> list) { return c.groups(list); }
    static Command& process_group(Command& c, i32 pgid) { return c.process_group(pgid); }
    template <class F>
    static Command& pre_exec(Command& c, F&& f) {
        return c.pre_exec(static_cast<F&&>(f));
    }
    static Command& arg0(Command& c, ffi::OsStr a) { return c.arg0(a); }
    static io::Error exec(Command& c) { return c.exec(); }
};

struct ExitStatusExt {
    using ExitStatus = std::process::ExitStatus;
    static constexpr ExitStatus from_raw(i32 raw) { return ExitStatus::from_raw(raw); }
    static constexpr Option<i32> signal(const ExitStatus& s) { return s.signal(); }
    static constexpr bool core_dumped(const ExitStatus& s) { return s.core_dumped(); }
    static constexpr Option<i32> stopped_signal(const ExitStatus& s) { return s.stopped_signal(); }
    static constexpr bool continued(const ExitStatus& s) { return s.continued(); }
    static constexpr i32 into_raw(const ExitStatus& s) { return s.into_raw(); }
};

}  // namespace quor::std::os::unix::process
