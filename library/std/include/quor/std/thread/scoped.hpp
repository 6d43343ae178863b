// Scoped threads: threads that may use the caller's local data, because
// `scope` returns only after every thread spawned in it has ended.
//
//   Vec<int> data = ...;
//   usize total = thread::scope([&](const thread::Scope& s) {
//       auto a = s.spawn([&] { return sum(data.as_slice()); });
//       s.spawn([&] { print("{}\n"_f, data.len()); });     // joined by scope
//       return a.join().unwrap();
//   });
//
// A scoped thread that panics hands its payload to `join`; one that nobody
// joins makes `scope` panic "a scoped thread panicked" once all threads
// have ended. A panic of the scope's own function is resumed after them.
#pragma once

#include <quor/std/thread/mod.hpp>

namespace quor::std::thread {

/// Runs `f(scope)` and returns its value once it and every thread it
/// spawned in the scope have ended.
template <class F>
auto scope(F f, const Location& loc = Location::caller());

/// The handle that `scope` passes to its function: spawns threads that
/// belong to the scope.
class Scope {
   public:
    /// Starts a thread in this scope; panics "failed to spawn thread: ..."
    /// when the C library cannot.
    template <class F>
    ScopedJoinHandle<detail::ResultOf<F>> spawn(F f, const Location& loc = Location::caller()) const {
        return Builder::new_().spawn_scoped(*this, static_cast<F&&>(f)).expect("failed to spawn thread", loc);
    }

    const detail::ScopeData& data() const { return *data_; }

    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class Builder;
    template <class F>
    friend auto scope(F f, const Location& loc);
    explicit Scope(Arc<detail::ScopeData> d) : data_(static_cast<Arc<detail::ScopeData>&&>(d)) {}
    Arc<detail::ScopeData> data_;
};

/// Owns a scoped thread: join it for its result.
template <class T>
class ScopedJoinHandle {
   public:
    explicit ScopedJoinHandle(detail::JoinInner<T> inner) : inner_(static_cast<detail::JoinInner<T>&&>(inner)) {}
    /// The thread's handle. This and the others panic on a moved-from or
    /// joined handle, as JoinHandle's do.
    const Thread& thread(const Location& loc = Location::caller()) const {
        return inner_.live("called `ScopedJoinHandle::thread()` on a moved-from ScopedJoinHandle", loc).thread();
    }
    /// Waits for the thread: its value, or the payload of its panic (which
    /// then no longer counts against the scope).
    Result<T, BoxAny> join(const Location& loc = Location::caller()) && {
        return static_cast<detail::JoinInner<T>&&>(
                   inner_.live("called `ScopedJoinHandle::join()` on a moved-from ScopedJoinHandle", loc))
            .join();
    }
    bool is_finished(const Location& loc = Location::caller()) const {
        return inner_.live("called `ScopedJoinHandle::is_finished()` on a moved-from ScopedJoinHandle", loc)
            .is_finished();
    }

   private:
    detail::JoinInner<T> inner_;
};

template <class F>
io::Result<ScopedJoinHandle<detail::ResultOf<F>>> Builder::spawn_scoped(const Scope& scope, F f) && {
    static_assert(::std::is_invocable_v<F&>, "a thread's function takes no arguments");
    using T = detail::ResultOf<F>;
    auto inner = static_cast<Builder&&>(*this).spawn_unchecked_(static_cast<F&&>(f),
                                                               Option<Arc<detail::ScopeData>>(scope.data_.clone()));
    if (inner.is_err()) return Err(static_cast<decltype(inner)&&>(inner).unwrap_err_unchecked());
    return Ok(ScopedJoinHandle<T>(static_cast<decltype(inner)&&>(inner).unwrap_unchecked()));
}

namespace detail {
/// Parks until every thread of the scope has ended.
QUOR_API void wait_for_scope(const ScopeData& data);
/// Panics "a scoped thread panicked" if one did unjoined.
QUOR_API void check_scope(const ScopeData& data, const Location& loc);
}  // namespace detail

template <class F>
auto scope(F f, const Location& loc) {
    using R = ::std::invoke_result_t<F&, const Scope&>;
    Scope s(Arc<detail::ScopeData>::emplace(current()));
    auto result = panic::catch_unwind([&]() -> decltype(auto) { return f(static_cast<const Scope&>(s)); });
    detail::wait_for_scope(*s.data_);
    if (result.is_err()) panic::resume_unwind(static_cast<decltype(result)&&>(result).unwrap_err_unchecked());
    detail::check_scope(*s.data_, loc);
    if constexpr (::std::is_void_v<R>) return;
    else return static_cast<decltype(result)&&>(result).unwrap_unchecked();
}

}  // namespace quor::std::thread

namespace quor::core::fmt {
/// "Scope { num_running_threads: 0, a_thread_panicked: false, main_thread: Thread { .. }, .. }".
template <>
struct Debug<std::thread::Scope> {
    QUOR_API static Result fmt(const std::thread::Scope& s, Formatter& f);
};
}  // namespace quor::core::fmt
