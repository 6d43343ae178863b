// Everything a Quor program usually needs, in one include.
#pragma once

#include <quor/alloc/boxed.hpp>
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
#include <quor/std/io/stdio.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt/lang_start.hpp>
