// Checked accesses as user code writes them, one per function. Compiled at
// -O2 by hot_path_test.py, which requires the path of each probe_ function
// that does not panic to leave the stack alone: the test, one branch and
// the access, with the caller's location built only on the failing side.
// They share one file on purpose: g++ merged the failing sides of
// accessors across functions, which showed only with several of them in
// one translation unit.
#include <utility>

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/option.hpp>
#include <quor/core/result.hpp>
#include <quor/core/slice.hpp>
#include <quor/std/sync/mutex.hpp>

using quor::Option;
using quor::Result;
using quor::Slice;
using quor::Str;
using quor::usize;
using quor::Vec;

extern "C" {
int probe_slice_index(Slice<const int> s, usize i) { return s[i]; }
long probe_slice_loop(Slice<const int> s, const unsigned* at, usize n) {
    long sum = 0;
    for (usize k = 0; k < n; ++k) sum += s[at[k]];
    return sum;
}
usize probe_slice_range(Slice<const int> s, usize a, usize b) { return s.slice(a, b).len(); }
usize probe_slice_from(Slice<const int> s, usize a) { return s.slice_from(a).len(); }
usize probe_slice_inclusive(Slice<const int> s, usize a, usize b) { return s.slice_inclusive(a, b).len(); }
usize probe_slice_split_at(Slice<const int> s, usize mid) { return s.split_at(mid).head.len(); }
int probe_vec_index(const Vec<int>& v, usize i) { return v[i]; }
void probe_vec_index_mut(Vec<int>& v, usize i) { v[i] = 1; }
usize probe_str_slice(Str s, usize a, usize b) { return s.slice(a, b).len(); }
usize probe_str_split_at(Str s, usize mid) { return s.split_at(mid).head.len(); }
int probe_option_deref(Option<int>& o) { return *o; }
int probe_option_deref_const(const Option<int>& o) { return *o; }
int probe_option_ref_deref(Option<int&> o) { return *o; }
int probe_option_unwrap(const Option<int>& o) { return o.unwrap(); }
int probe_option_unwrap_moved(Option<int> o) { return std::move(o).unwrap(); }
int probe_option_ref_unwrap(Option<int&> o) { return o.unwrap(); }
int probe_option_expect(const Option<int>& o) { return o.expect("a value"); }
int probe_result_value(Result<int, int>& r) { return r.value(); }
int probe_result_deref(Result<int, int>& r) { return *r; }
int probe_result_deref_const(const Result<int, int>& r) { return *r; }
int probe_result_error(Result<int, int>& r) { return r.error(); }
int probe_result_unwrap(const Result<int, int>& r) { return r.unwrap(); }
int probe_result_expect(const Result<int, int>& r) { return r.expect("a value"); }
int probe_box_deref(quor::alloc::boxed::Box<int>& b) { return *b; }
int probe_mutex_guard_deref(quor::std::sync::MutexGuard<int>& g) { return *g; }
}
