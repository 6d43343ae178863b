// The receiving side that the bounded and the unbounded flavors share: a
// message is taken by claiming it (start_recv) and reading it (read); only
// those two differ between the flavors, so the trying and the blocking
// around them are written once here.
#pragma once

#include <quor/core/result.hpp>
#include <quor/std/sync/mpmc/context.hpp>
#include <quor/std/sync/mpmc/error.hpp>
#include <quor/std/sync/mpmc/utils.hpp>
#include <quor/std/sync/mpmc/waker.hpp>

namespace quor::std::sync::mpmc::receive {

/// One message if one is there now. `C` has start_recv(Token&) and
/// read(Token&) -> Result<T, Unit> (Err: disconnected).
template <class T, class C>
Result<T, mpsc::TryRecvError> try_recv(C& chan) {
    select::Token token;
    if (!chan.start_recv(token)) return Err(mpsc::TryRecvError::Empty);
    auto r = chan.read(token);
    if (r.is_err()) return Err(mpsc::TryRecvError::Disconnected);
    return Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked());
}

/// One message, waiting for it until `deadline` (None: for ever): spins a
/// little, then blocks registered with `receivers`. `C` also has
/// is_empty() and is_disconnected().
template <class T, class C>
Result<T, mpsc::RecvTimeoutError> recv(C& chan, waker::SyncWaker& receivers, Option<time::Instant> deadline) {
    select::Token token;
    for (;;) {
        utils::Backoff backoff;
        for (;;) {
            if (chan.start_recv(token)) {
                auto r = chan.read(token);
                if (r.is_err()) return Err(mpsc::RecvTimeoutError::Disconnected);
                return Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked());
            }
            if (backoff.is_completed()) break;
            backoff.spin_light();
        }
        if (deadline.is_some() && time::Instant::now() >= *deadline) return Err(mpsc::RecvTimeoutError::Timeout);
        context::Context::with([&](const context::Context& cx) {
            const select::Operation oper = select::Operation::hook(token);
            receivers.register_(oper, cx);
            // A message (or disconnection) may have come after the last try.
            if (!chan.is_empty() || chan.is_disconnected()) (void)cx.try_select(select::Selected::Aborted());
            const select::Selected sel = cx.wait_until(deadline);
            if (sel.is_aborted() || sel.is_disconnected()) (void)receivers.unregister(oper);
        });
    }
}

}  // namespace quor::std::sync::mpmc::receive
