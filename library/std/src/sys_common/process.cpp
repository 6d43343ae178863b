// Recording and applying a command's environment changes.
#include <quor/std/sys_common/process.hpp>

#include <quor/std/sys/unix/os.hpp>

namespace quor::std::sys_common::process {

// Records a command's environment edits and merges them over the inherited environment on request.
// Each edit maps a key to a value, or to None for a removal, and a later edit of the same key
// replaces the earlier one.
void CommandEnv::maybe_saw_path(OsStr key) {
    if (key == OsStr("PATH")) saw_path_ = true;
}

void CommandEnv::set(OsStr key, OsStr value) {
    maybe_saw_path(key);
    vars_.insert(OsString(key), Some(OsString(value)));
}

void CommandEnv::remove(OsStr key) {
    maybe_saw_path(key);
    // After clear() nothing is inherited, so forgetting the key is enough. Otherwise None must be
    // kept, or the capture would let the inherited variable through.
    if (clear_)
        vars_.remove(OsString(key));
    else
        vars_.insert(OsString(key), None);
}

void CommandEnv::clear() {
    clear_ = true;
    vars_.clear();
}

Option<BTreeMap<OsString, OsString>> CommandEnv::capture_if_changed() const {
    if (is_unchanged()) return None;
    BTreeMap<OsString, OsString> result;
    if (!clear_) {
        auto snapshot = sys::unix::os::env();
        while (auto pair = snapshot.next()) result.insert(static_cast<OsString&&>(pair->first), static_cast<OsString&&>(pair->second));
    }
    for (auto [k, v] : vars_) {
        if (v.is_some())
            result.insert(k.clone(), v->clone());
        else
            result.remove(k);
    }
    return Some(static_cast<BTreeMap<OsString, OsString>&&>(result));
}

}  // namespace quor::std::sys_common::process
