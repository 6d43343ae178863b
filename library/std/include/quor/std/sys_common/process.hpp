// CommandEnv: the environment changes a command makes for its child, kept
// as an ordered map from name to a new value (set) or none (removed).
#pragma once

#include <quor/alloc/collections/btree_map.hpp>
#include <quor/std/ffi/os_str.hpp>

namespace quor::std::sys_common::process {

using std::ffi::OsStr;
using std::ffi::OsString;

class QUOR_API CommandEnv {
   public:
    using Map = BTreeMap<OsString, Option<OsString>>;

    CommandEnv() = default;
    CommandEnv(CommandEnv&&) noexcept = default;
    CommandEnv& operator=(CommandEnv&&) noexcept = default;

    /// Records that the child gets `key` = `value`.
    void set(OsStr key, OsStr value);
    /// Records that the child does not get `key`; after clear() this only
    /// forgets an earlier set, the variable being gone anyway.
    void remove(OsStr key);
    /// The child starts from an empty environment; earlier changes are forgotten.
    void clear();

    /// Nothing to change: the child sees the parent's environment as it is.
    bool is_unchanged() const { return !clear_ && vars_.is_empty(); }
    /// The child's PATH may differ from the parent's.
    bool have_changed_path() const { return saw_path_ || clear_; }
    bool is_cleared() const { return clear_; }
    const Map& vars() const { return vars_; }

    /// The child's whole environment: the parent's (a snapshot under the
    /// environment lock) unless cleared, with the changes applied in key
    /// order. None when nothing changes.
    Option<BTreeMap<OsString, OsString>> capture_if_changed() const;

   private:
    Map vars_;
    bool clear_ = false;
    bool saw_path_ = false;
    void maybe_saw_path(OsStr key);
};

}  // namespace quor::std::sys_common::process

namespace quor::core::fmt {
/// "CommandEnv { clear: false, vars: {"A": Some("1")} }".
template <>
struct Debug<std::sys_common::process::CommandEnv> {
    static Result fmt(const std::sys_common::process::CommandEnv& e, Formatter& f) {
        return f.debug_struct("CommandEnv").field("clear", e.is_cleared()).field("vars", e.vars()).finish();
    }
};
}  // namespace quor::core::fmt
