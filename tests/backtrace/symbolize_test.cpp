#include <harness.hpp>
#include <quor/backtrace/symbolize.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/alloc/fmt.hpp>

using namespace quor;
namespace bt = quor::std::backtrace_qr;

namespace {
struct Seen {
    Vec<String> names;
    Vec<String> files;
    Vec<u32> lines;
    Vec<u32> columns;
};
Seen resolve_all(void* addr) {
    Seen s;
    bt::resolve(addr, [&](const bt::Symbol& sym) {
        auto n = sym.name();
        s.names.push(n.is_some() ? quor::format("{}"_f, *n) : String());
        auto f = sym.filename_raw();
        s.files.push(f.is_some() ? String::from_utf8_lossy(*f).into_owned() : String());
        s.lines.push(sym.lineno().unwrap_or(0));
        s.columns.push(sym.colno().unwrap_or(0));
    });
    return s;
}
}  // namespace

__attribute__((noinline)) void* here() { return __builtin_return_address(0); }

TEST(symbolize, own_function) {
    void* ret = here();
    Seen s = resolve_all(ret);
    for (usize i = 0; i < s.names.len(); ++i)
        quor::println("{} {}:{}:{}"_f, s.names[i].as_str(), s.files[i].as_str(), s.lines[i], s.columns[i]);
    ASSERT_TRUE(s.names.len() >= 1);
}
