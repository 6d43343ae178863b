// A tour of libquor: formatting, growable buffers, UTF-8, everyday work
// with the operating system (arguments, files, threads, child processes,
// standard input), and panics.
#include <utility>

#include <quor/core/str/lossy.hpp>
#include <quor/prelude.hpp>

using namespace quor::prelude;
using process::Command;

namespace {

struct Planet {
    Str name;
    f64 radius_km;
    u64 moons;
};

void formatting() {
    println("== formatting =="_f);
    const Planet planets[] = {{"Mercury", 2439.7, 0}, {"Earth", 6371.0, 1}, {"Jupiter", 69911.0, 95}};
    println("{:<10}|{:>10}|{:^7}|"_f, "planet", "radius", "moons");
    for (const Planet& p : planets)
        println("{:<10}|{:>10.1}|{:^7}|"_f, p.name, p.radius_km, p.moons);
    println("{:*^21}"_f, "centred");
    println("{:.3} (cut to 3 characters)"_f, "precision");
    println("{:+} {:05} {:#x} {:#b} {:e}"_f, 42, -7, 255, 5, 1234.5);
    println("shortest round-trip floats: {} {} {:?} {}"_f, 0.1 + 0.2, 1e21, 1e-7, f32(16777217.0f));
    println("debug forms: {:?} {:?} {:?}"_f, Str("tab\there \"quoted\""), Some(U'é'), Option<int>());
    auto parsed = Str("6.02214076e23").parse<f64>();
    auto rejected = Str("12x").parse<i32>();
    println("parsed: {:?}, rejected: {:?}"_f, parsed, rejected);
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
    for (Str word : {Str("grow"), Str("ing"), Str(" a "), Str("string ")}) s += word;
    s = std::move(s) + "→ ünïcödé";
    println("{} ({} bytes, capacity {})"_f, s.as_str(), s.len(), s.capacity());
    String f = format("{}-{}-{}"_f, 1, "two", 3);
    println("formatted into a new string: {}"_f, f.as_str());
}

void collections() {
    println("== ordered map and sorting =="_f);
    BTreeMap<String, u64> counts;
    for (Str word : {Str("pear"), Str("apple"), Str("fig"), Str("apple"), Str("pear"), Str("apple")}) {
        counts.entry(String::from(word)).or_insert(0) += 1;
    }
    println("word counts in key order: {:?}"_f, counts);
    Vec<i64> v{5, -3, 12, 0, 7, -8, 3};
    v.sort_unstable();
    println("sorted: {:?}"_f, v);
}

void utf8() {
    println("== UTF-8 =="_f);
    const u8 good[] = {0x68, 0xC3, 0xA9, 0x6C, 0x6C, 0x6F};
    const u8 bad[] = {0x61, 0xF0, 0x90, 0x80, 0x62, 0xFF, 0x63};
    auto ok = quor::core::str::from_utf8(Bytes(good));
    println("valid: {}"_f, ok.value());
    auto err = quor::core::str::from_utf8(Bytes(bad));
    println("invalid: {}"_f, err.error());
    auto lossy = String::from_utf8_lossy(Bytes(bad));
    println("lossy: {} ({} characters)"_f, lossy.as_str(), lossy.as_str().chars().count());
    println("the bytes as a debug view: {:?}"_f, quor::core::str::lossy::Utf8Chunks(Bytes(bad)).debug());
}

// Arguments, a file in a temporary directory read back line by line, and a
// word count in a HashMap. Every step that can fail returns its io::Error
// to the caller through QUOR_TRY.
io::Result<Unit> files_and_words() {
    println("== arguments, files and a hash map =="_f);
    Vec<String> args;
    for (String& arg : env::args()) args.push(std::move(arg));
    println("{} argument(s) after the program name"_f, args.len() - 1);

    PathBuf dir = env::temp_dir().join(format("quor-demo-{}"_f, quor::std::process::id()).as_str());
    QUOR_TRY(fs::create_dir_all(dir));
    PathBuf file = dir.join("words.txt");
    QUOR_TRY(fs::write(file, "the quick fox\nthe lazy dog\nthe end\n"));

    HashMap<String, u64> counts;
    usize lines = 0;
    io::BufReader reader(QUOR_TRY(fs::File::open(file)));
    for (auto& line : reader.lines()) {
        String text = QUOR_TRY(std::move(line));
        ++lines;
        for (Str word : text.as_str().split(" ")) counts.entry(String::from(word)).or_insert(0) += 1;
    }
    QUOR_TRY(fs::remove_dir_all(dir));
    println("read {} lines back; {} distinct words, \"the\": {:?}, \"cat\": {:?}"_f, lines, counts.len(),
            counts.get("the"), counts.get("cat"));
    return Ok(Unit{});
}

// Worker threads send their results through a channel; a child process's
// output is collected; standard input is read only when it is not a
// terminal, so the demo never waits for typing.
io::Result<Unit> threads_and_processes() {
    println("== threads, channels, processes and stdin =="_f);
    auto [tx, rx] = mpsc::channel<u64>();
    Vec<thread::JoinHandle<Unit>> workers;
    for (u64 id = 1; id <= 4; ++id) {
        workers.push(thread::spawn([tx = tx.clone(), id]() mutable {
            u64 sum = 0;
            for (u64 i = 1; i <= id * 1000; ++i) sum += i;
            (void)tx.send(sum);
            return Unit{};
        }));
    }
    { auto ours = std::move(tx); }  // the channel ends once every sender is gone
    Vec<u64> sums;
    for (u64& sum : rx.iter()) sums.push(sum);
    for (auto& w : workers) (void)std::move(w).join();
    sums.sort_unstable();
    println("sums from 4 threads: {:?}"_f, sums);

    auto out = QUOR_TRY(Command("echo").args({"hello", "from", "a", "child"}).output());
    println("child said {:?} and {}"_f, Str::from_utf8(out.stdout.as_slice()).unwrap(), out.status);

    io::Stdin in = io::stdin();
    if (in.is_terminal()) {
        println("stdin is a terminal: not reading it"_f);
    } else {
        usize lines = 0;
        for (auto& line : in.lines()) {
            QUOR_TRY(std::move(line));
            ++lines;
        }
        println("stdin had {} line(s)"_f, lines);
    }
    return Ok(Unit{});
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

// main returns a Result: an error escaping it is printed as "Error: ..."
// and the program exits with status 1.
io::Result<Unit> demo_main() {
    formatting();
    buffers();
    collections();
    utf8();
    QUOR_TRY(files_and_words());
    QUOR_TRY(threads_and_processes());
    panics();
    return Ok(Unit{});
}

}  // namespace

QUOR_MAIN(demo_main)
