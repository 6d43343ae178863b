// A tour of libquor: formatting, growable buffers, UTF-8, and panics.
#include <quor/prelude.hpp>

using namespace quor;

namespace {

struct Planet {
    Str name;
    f64 radius_km;  // shown as an integer: float forms are printed elsewhere
    u64 moons;
};

void formatting() {
    println("== formatting =="_f);
    const Planet planets[] = {{"Mercury", 2439.7, 0}, {"Earth", 6371.0, 1}, {"Jupiter", 69911.0, 95}};
    println("{:<10}|{:>8}|{:^7}|"_f, "planet", "radius", "moons");
    for (const Planet& p : planets)
        println("{:<10}|{:>8}|{:^7}|"_f, p.name, u64(p.radius_km), p.moons);
    println("{:*^21}"_f, "centred");
    println("{:.3} (cut to 3 characters)"_f, "precision");
    println("{:+} {:05}"_f, 42, -7);
}

void buffers() {
    println("== growable buffers =="_f);
    Vec<u64> squares;
    usize last_capacity = squares.capacity();
    for (u64 i = 1; i <= 20; ++i) {
        squares.push(i * i);
        if (squares.capacity() != last_capacity) {
            println("pushed {:>2} elements: capacity {} -> {}"_f, squares.len(), last_capacity, squares.capacity());
            last_capacity = squares.capacity();
        }
    }
    String s;
    for (Str word : {Str("grow"), Str("ing"), Str(" a "), Str("string "), Str("→ ünïcödé")}) s.push_str(word);
    println("{} ({} bytes, capacity {})"_f, s.as_str(), s.len(), s.capacity());
    String f = format("{}-{}-{}"_f, 1, "two", 3);
    println("formatted into a new string: {}"_f, f.as_str());
}

void panics() {
    println("== panics =="_f);
    auto caught = quor::std::panic::catch_unwind([] {
        Vec<int> v;
        v.push(1);
        return v[3];  // out of bounds: the panic reports this line
    });
    println("caught a panic: {}"_f, caught.is_err());
}

int demo_main() {
    formatting();
    buffers();
    panics();
    return 0;
}

}  // namespace

QUOR_MAIN(demo_main)
