#include <quor/backtrace/symbolize/demangle.hpp>
namespace quor::std::backtrace_qr::symbolize::demangle {
Option<String> demangle(Str) { return None; }
}
