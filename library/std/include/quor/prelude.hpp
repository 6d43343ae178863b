// Everything a Quor program usually needs, in one include.
//
// `using namespace quor::prelude;` brings in the vocabulary (the primitive
// types, Str, Slice, Option, Result, Box, Vec, String, BTreeMap), the `_f`
// format-string literal, the printing entry points, the path types, and
// short names for the operating-system modules a program works with: `env`,
// `fs`, `io`, `net`, `process`, `thread` and `mpsc` (`fs::read_to_string(path)`,
// `thread::spawn(f)`, `io::stdin()`; not `sync` or `time`, which would clash
// with the C library's functions of those names). It
// leaves out the namespaces quor::core, quor::alloc and quor::std, so that
// `std::` in a program still names the C++ standard library; the rest of
// the library is written out in full: `quor::std::panic::catch_unwind`.
#pragma once

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/collections/btree_map.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/char/convert.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/num.hpp>
#include <quor/core/num/dec2flt.hpp>
#include <quor/core/option.hpp>
#include <quor/core/panic.hpp>
#include <quor/core/result.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str.hpp>
#include <quor/core/str/parse_bool.hpp>
#include <quor/std/collections/hash_map.hpp>
#include <quor/std/collections/hash_set.hpp>
#include <quor/std/env.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/net.hpp>
#include <quor/std/path.hpp>
#include <quor/std/process.hpp>
#include <quor/std/sync.hpp>
#include <quor/std/sync/mpsc.hpp>
#include <quor/std/thread.hpp>
#include <quor/std/time.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>

namespace quor::prelude {

using ::quor::f32;
using ::quor::f64;
using ::quor::i128;
using ::quor::i16;
using ::quor::i32;
using ::quor::i64;
using ::quor::i8;
using ::quor::isize;
using ::quor::u128;
using ::quor::u16;
using ::quor::u32;
using ::quor::u64;
using ::quor::u8;
using ::quor::usize;
using ::quor::Char;
using ::quor::Unit;

using ::quor::Bytes;
using ::quor::Slice;
using ::quor::Str;

using ::quor::None;
using ::quor::Option;
using ::quor::Some;

using ::quor::Err;
using ::quor::Ok;
using ::quor::Result;

using ::quor::Box;
using ::quor::BTreeMap;
using ::quor::std::collections::HashMap;
using ::quor::std::collections::HashSet;
using ::quor::String;
using ::quor::Vec;

using ::quor::eprint;
using ::quor::eprintln;
using ::quor::format;
using ::quor::panic;
using ::quor::print;
using ::quor::println;

using ::quor::std::ffi::OsStr;
using ::quor::std::ffi::OsString;
using ::quor::std::path::Path;
using ::quor::std::path::PathBuf;

namespace env = ::quor::std::env;
namespace fs = ::quor::std::fs;
namespace io = ::quor::std::io;
namespace mpsc = ::quor::std::sync::mpsc;
namespace net = ::quor::std::net;
namespace process = ::quor::std::process;
namespace thread = ::quor::std::thread;

using namespace ::quor::literals;

}  // namespace quor::prelude
