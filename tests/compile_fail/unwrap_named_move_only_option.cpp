// Must not compile: expect() on a named Option copies, and a string cannot
// be copied; the message says how to move it out instead.
// error: this Option's value cannot be copied: write std::move(o).unwrap() to move it out
#include <quor/alloc/string.hpp>
#include <quor/core/option.hpp>

quor::String f(quor::Option<quor::String> o) { return o.expect("present"); }
