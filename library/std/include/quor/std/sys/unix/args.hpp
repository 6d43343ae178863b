// The program's arguments as start-up saved them, and snapshots of them.
#pragma once

#include <quor/core/char/methods.hpp>
#include <quor/core/detail/next_cursor.hpp>
#include <quor/std/ffi/os_str.hpp>

namespace quor::std::sys::unix::args {

/// Records the arguments exactly as the system passed them to the C main.
/// Start-up calls this once, before any other thread exists; the strings
/// are not copied here, only at each snapshot.
QUOR_API void init(isize argc, const u8* const* argv);

/// A copy of the arguments, walked from the front and from the back; the
/// two ends meet, so each argument is yielded once.
class Args {
   public:
    explicit Args(Vec<OsString> items) : items_(static_cast<Vec<OsString>&&>(items)), back_(items_.len()) {}
    Args(Args&&) noexcept = default;
    Args& operator=(Args&&) noexcept = default;

    Option<OsString> next() {
        if (front_ == back_) return None;
        return Some(take(front_++));
    }
    Option<OsString> next_back() {
        if (front_ == back_) return None;
        return Some(take(--back_));
    }
    usize len() const { return back_ - front_; }
    bool is_empty() const { return front_ == back_; }
    core::char_::SizeHint size_hint() const { return {len(), Some(len())}; }
    /// The arguments not yet yielded, in order.
    Slice<const OsString> as_slice() const { return items_.as_slice().slice(front_, back_); }

   private:
    OsString take(usize i) { return static_cast<OsString&&>(items_.as_mut_ptr()[i]); }
    Vec<OsString> items_;
    usize front_ = 0;
    usize back_;
};

/// Copies the saved arguments (none if start-up never saved them).
QUOR_API Args args();

}  // namespace quor::std::sys::unix::args
