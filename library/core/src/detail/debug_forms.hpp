// The structure and tuple Debug forms of the small error values, for
// values whose fields print on one line: "Name { field: value }" and
// "Name(value)", and with the alternate flag the multi-line forms
// "Name {\n    field: value,\n}" and "Name(\n    value,\n)".
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::core::detail {

inline fmt::Result debug_struct_field1(fmt::Formatter& f, Str name, Str field, const fmt::ArgumentV1& value) {
    QUOR_TRY(f.write_str(name));
    if (f.alternate()) {
        QUOR_TRY(f.write_str(" {\n    "));
        QUOR_TRY(f.write_str(field));
        QUOR_TRY(f.write_str(": "));
        QUOR_TRY(value.formatter(value.value, f));
        return f.write_str(",\n}");
    }
    QUOR_TRY(f.write_str(" { "));
    QUOR_TRY(f.write_str(field));
    QUOR_TRY(f.write_str(": "));
    QUOR_TRY(value.formatter(value.value, f));
    return f.write_str(" }");
}

inline fmt::Result debug_tuple_field1(fmt::Formatter& f, Str name, const fmt::ArgumentV1& value) {
    QUOR_TRY(f.write_str(name));
    if (f.alternate()) {
        QUOR_TRY(f.write_str("(\n    "));
        QUOR_TRY(value.formatter(value.value, f));
        return f.write_str(",\n)");
    }
    QUOR_TRY(f.write_str("("));
    QUOR_TRY(value.formatter(value.value, f));
    return f.write_str(")");
}

}  // namespace quor::core::detail
