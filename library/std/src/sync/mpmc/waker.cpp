// The waiter lists of the channel flavors.
#include <quor/std/sync/mpmc/waker.hpp>

namespace quor::std::sync::mpmc::waker {

using core::sync::atomic::Ordering;

// None means that the operation is no longer listed, for instance because try_select has already
// removed its entry.
Option<Entry> Waker::unregister(Operation oper) {
    for (usize i = 0; i < selectors_.len(); ++i) {
        if (selectors_[i].oper == oper) return Option<Entry>(selectors_.remove(i));
    }
    return None;
}

Option<Entry> Waker::try_select() {
    const usize me = context::current_thread_id();
    for (usize i = 0; i < selectors_.len(); ++i) {
        // The context's own try_select decides the race: when it fails, another party has already
        // settled that wait, so the entry is passed over and stays listed.
        const Entry& e = selectors_[i];
        // Never pair an operation with one of the same thread.
        if (e.cx.thread_id() != me && e.cx.try_select(select::Selected::Operation(e.oper)).is_ok()) {
            // The packet is stored before the wake-up. A waiter that sees the selection earlier
            // spins in wait_packet until the pointer is non-null.
            e.cx.store_packet(e.packet);
            e.cx.unpark();
            return Option<Entry>(selectors_.remove(i));
        }
    }
    return None;
}

// Wakes the waiters whose wait was still undecided. Entries stay in the list; unregister takes
// them out.
void Waker::disconnect() {
    for (const Entry& e : selectors_) {
        if (e.cx.try_select(select::Selected::Disconnected()).is_ok()) e.cx.unpark();
    }
}

namespace {
// The lists guard only themselves; a poisoned lock is used as it is.
template <class G>
G unpoison(sync::LockResult<G> r) {
    if (r.is_ok()) return static_cast<sync::LockResult<G>&&>(r).unwrap_unchecked();
    return static_cast<sync::LockResult<G>&&>(r).unwrap_err_unchecked().into_inner();
}
}  // namespace

// is_empty_ mirrors the list and is stored while the lock is still held, so two updates cannot
// leave it out of step.
void SyncWaker::register_(Operation oper, const Context& cx) {
    auto w = unpoison(inner_.lock());
    w->register_(oper, cx);
    is_empty_.store(w->is_empty(), Ordering::SeqCst);
}

Option<Entry> SyncWaker::unregister(Operation oper) {
    auto w = unpoison(inner_.lock());
    Option<Entry> e = w->unregister(oper);
    is_empty_.store(w->is_empty(), Ordering::SeqCst);
    return e;
}

void SyncWaker::notify_slow() {
    auto w = unpoison(inner_.lock());
    // Checked under the lock, since another thread may have emptied the list before it was
    // acquired.
    if (!is_empty_.load(Ordering::SeqCst)) {
        (void)w->try_select();
        is_empty_.store(w->is_empty(), Ordering::SeqCst);
    }
}

void SyncWaker::disconnect() {
    auto w = unpoison(inner_.lock());
    w->disconnect();
    is_empty_.store(w->is_empty(), Ordering::SeqCst);
}

}  // namespace quor::std::sync::mpmc::waker
