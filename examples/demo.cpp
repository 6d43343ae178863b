// Demonstration program: formatted text on standard output.
#include <quor/core/fmt.hpp>
#include <quor/std/sys/unix/stdio.hpp>

using namespace quor;

namespace {

struct Planet {
    Str name;
    u64 moons;
    i64 coldest;  // degrees Celsius
};

constexpr Planet planets[] = {
    {"Mercury", 0, -173}, {"Earth", 1, -89}, {"Mars", 2, -153}, {"Jupiter", 95, -145}, {"Saturn", 146, -178},
};

}  // namespace

int main() {
    quor::std::sys::unix::stdio::RawWriter out(1);
    auto line = [&](auto fmt, const auto&... values) { (void)core::fmt::write(out, fmt, values...); };
    line("{:=^32}\n"_f, Str(" Quor demo "));
    line("{:<10}|{:>8}|{:>12}\n"_f, Str("planet"), Str("moons"), Str("coldest"));
    u64 total = 0;
    for (const Planet& p : planets) {
        line("{:<10}|{:>8}|{:>10} C\n"_f, p.name, p.moons, p.coldest);
        total += p.moons;
    }
    line("{:-<32}\n"_f, Str(""));
    line("{:<10}|{:>8}|\n"_f, Str("total"), total);
    usize width = 12;
    line("{0:>1$}|{2:^1$}|{3:<1$}|\n"_f, Str("right"), width, Str("centre"), Str("left"));
    return out.last_error() == 0 ? 0 : 1;
}
