// Must not compile: unwrap() on a named Result copies, and a vector cannot
// be copied; the message says how to move it out instead.
// error: this Result's value cannot be copied: write std::move(r).unwrap() to move it out
#include <quor/alloc/vec.hpp>
#include <quor/core/result.hpp>

quor::Vec<int> f(quor::Result<quor::Vec<int>, quor::Str> r) { return r.unwrap(); }
