// The formatting machinery: Formatter, Write, Arguments, format strings and
// the basic text forms.
#pragma once

#include <quor/core/fmt/argument.hpp>
#include <quor/core/fmt/arguments.hpp>
#include <quor/core/fmt/builtins.hpp>
#include <quor/core/fmt/float.hpp>
#include <quor/core/fmt/format_string.hpp>
#include <quor/core/fmt/formatter.hpp>
#include <quor/core/fmt/num.hpp>
#include <quor/core/fmt/write.hpp>
