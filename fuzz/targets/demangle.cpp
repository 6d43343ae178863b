// The demangler on any text: no crash, no hang, bounded output.
#include <quor/backtrace/symbolize/demangle.hpp>

#include "fuzz.hpp"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = Str::from_utf8(fuzz::bytes(data, size));
    if (text.is_err()) return 0;
    auto out = quor::std::backtrace_qr::symbolize::demangle::demangle(text.value());
    if (out.is_some()) FUZZ_CHECK(Str::from_utf8(out->as_bytes()).is_ok(), "the demangled name is not UTF-8");
    return 0;
}
