// Must not compile: println's appended newline must not hide the unclosed '{'.
// first error: format_string_error_unclosed_open_brace
// first error: {"x = -->{"}
#include <quor/prelude.hpp>

using namespace quor;

void use() { println("x = {"_f); }
