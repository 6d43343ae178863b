// The symbolizer on this program, on a fixture library rewritten with
// objcopy (stripped, split debug files, compressed sections), on the
// mapping cache, and on corrupt ELF and DWARF input.
#include <harness.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/backtrace/symbolize.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/panic.hpp>

#include <dlfcn.h>
#include <unwind.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

using namespace quor;
using quor::test::operator""_s;
namespace bt = quor::std::backtrace_qr;
namespace sym = quor::std::backtrace_qr::symbolize;
namespace fs = quor::std::fs;
using quor::std::path::Path;

namespace {

struct Frame {
    String name;
    String file;
    u32 line;
    u32 column;
    bt::Symbol::Kind kind;
};

Vec<Frame> frames_of(void* addr) {
    Vec<Frame> out;
    bt::resolve(addr, [&](const bt::Symbol& s) {
        auto n = s.name();
        auto f = s.filename_raw();
        out.push(Frame{n.is_some() ? quor::format("{}"_f, *n) : String(),
                       f.is_some() ? String::from_utf8_lossy(*f).into_owned() : String(), s.lineno().unwrap_or(0),
                       s.colno().unwrap_or(0), s.kind()});
    });
    return out;
}

bool ends_with(Str s, Str tail) {
    return s.len() >= tail.len() && s.as_bytes().slice_from(s.len() - tail.len()) == tail.as_bytes();
}

int sh(Str cmd) {
    Vec<u8> z = Vec<u8>::from(cmd.as_bytes());
    z.push(0);
    return system(reinterpret_cast<const char*>(z.as_ptr()));
}

Vec<u8> cstr(Str s) {
    Vec<u8> z = Vec<u8>::from(s.as_bytes());
    z.push(0);
    return z;
}

// The line of the source file that carries `marker`.
u32 line_of(Str marker) {
    auto text = fs::read_to_string(Path(Str(QUOR_BT_FIXTURE_SOURCE)));
    if (text.is_err()) return 0;
    u32 line = 1;
    Bytes b = text->as_bytes();
    for (usize i = 0; i + marker.len() <= b.len(); ++i) {
        if (b.as_ptr()[i] == '\n') ++line;
        if (b.slice(i, i + marker.len()) == marker.as_bytes()) return line;
    }
    return 0;
}

// A fresh directory for this process's fixture files.
String workdir() {
    static String dir;
    if (dir.is_empty()) {
        char t[] = "/tmp/quor_symbolize_XXXXXX";
        if (mkdtemp(t)) dir = String::from(Str::from_utf8_unchecked(t, __builtin_strlen(t)));
    }
    return dir.clone();
}

// Loads `path` and returns the address fixture_entry reports (a return
// address inside it, with two inlined calls around it).
void* load_fixture(Str path) {
    Vec<u8> z = cstr(path);
    void* h = dlopen(reinterpret_cast<const char*>(z.as_ptr()), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    auto entry = reinterpret_cast<void* (*)()>(dlsym(h, "fixture_entry"));
    return entry ? entry() : nullptr;
}

bool have_objcopy() { return sh("objcopy --version >/dev/null 2>&1") == 0; }

// The three frames of the fixture with full debugging information.
void expect_fixture_frames(const Vec<Frame>& f, Str what) {
    if (f.len() != 3) {
        quor::eprintln("{}: {} frames"_f, what, f.len());
        EXPECT_EQ(f.len(), usize(3));
        return;
    }
    EXPECT_TRUE(test::contains(f[0].name.as_str(), "fixture::innermost"));
    EXPECT_TRUE(test::contains(f[1].name.as_str(), "fixture::middle"));
    EXPECT_EQ(f[2].name.as_str(), "fixture_entry"_s);
    EXPECT_EQ(f[0].line, line_of("FIXTURE_INNER_LINE"));
    EXPECT_EQ(f[1].line, line_of("FIXTURE_MIDDLE_LINE"));
    EXPECT_EQ(f[2].line, line_of("FIXTURE_ENTRY_LINE"));
    for (const Frame& x : f) {
        EXPECT_TRUE(ends_with(x.file.as_str(), "fixture/fixture.cpp"));
        EXPECT_TRUE(x.column > 0);
        EXPECT_TRUE(x.kind == bt::Symbol::Kind::Frame);
    }
}

// ---- this program ---------------------------------------------------------
constexpr u32 INNER_LINE = __LINE__ + 4;
constexpr u32 OUTER_LINE = __LINE__ + 6;
__attribute__((noinline)) void* caller_address() { return __builtin_return_address(0); }
static inline __attribute__((always_inline)) void* inlined_here() {
    return caller_address();
}
__attribute__((noinline)) void* outer_function() {
    void* p = inlined_here();
    asm volatile("" ::: "memory");
    return p;
}

}  // namespace

TEST(symbolize, own_program_gives_inlined_frames_with_locations) {
    Vec<Frame> f = frames_of(outer_function());
    ASSERT_TRUE(f.len() == 2);
    EXPECT_TRUE(test::contains(f[0].name.as_str(), "(anonymous namespace)::inlined_here"));
    EXPECT_TRUE(test::contains(f[1].name.as_str(), "(anonymous namespace)::outer_function"));
    EXPECT_EQ(f[0].line, INNER_LINE);
    EXPECT_EQ(f[1].line, OUTER_LINE);
    EXPECT_TRUE(ends_with(f[0].file.as_str(), "backtrace/symbolize_test.cpp"));
    EXPECT_TRUE(f[0].column > 0 && f[1].column > 0);
}

TEST(symbolize, unknown_addresses_give_nothing) {
    EXPECT_EQ(frames_of(nullptr).len(), usize(0));
    EXPECT_EQ(frames_of(reinterpret_cast<void*>(usize(16))).len(), usize(0));
    EXPECT_EQ(frames_of(reinterpret_cast<void*>(~usize(0) - 4096)).len(), usize(0));
}

TEST(symbolize, build_id_path) {
    const u8 id[] = {0xab, 0xcd, 0xef};
    auto p = sym::locate_build_id(Bytes(id, 3));
    if (!sym::debug_path_exists()) {
        EXPECT_TRUE(p.is_none());
        return;
    }
    ASSERT_TRUE(p.is_some());
    EXPECT_EQ(Str::from_utf8_unchecked(p->as_bytes()), "/usr/lib/debug/.build-id/ab/cdef.debug"_s);
    EXPECT_TRUE(sym::locate_build_id(Bytes(id, 1)).is_none());
}

// Each rewriting of the fixture resolves like the original: compressed
// sections of both schemes, a debug file found by debug link, one found by
// build id; a stripped copy still names its exported function.
TEST(symbolize, fixture_rewritten_by_objcopy) {
    if (!have_objcopy()) {
        quor::eprintln("objcopy missing: skipped"_f);
        exit(77);
    }
    String d = workdir();
    Str dir = d.as_str();
    Str fixture = QUOR_BT_FIXTURE;
    ASSERT_TRUE(sh(quor::format("cp '{}' '{}/plain.so'"_f, fixture, dir).as_str()) == 0);
    expect_fixture_frames(frames_of(load_fixture(quor::format("{}/plain.so"_f, dir).as_str())), "plain");

    ASSERT_TRUE(sh(quor::format("objcopy --compress-debug-sections=zlib '{0}/plain.so' '{0}/zlib.so'"_f, dir).as_str()) == 0);
    {
        auto m = sym::Mapping::new_(Path(Str(quor::format("{}/zlib.so"_f, dir).as_str())));
        ASSERT_TRUE(m.is_some());
        auto h = m->object().section_header(".debug_info");
        ASSERT_TRUE(h.is_some());
        EXPECT_TRUE((h->flags & sym::elf::SHF_COMPRESSED) != 0);
    }
    expect_fixture_frames(frames_of(load_fixture(quor::format("{}/zlib.so"_f, dir).as_str())), "zlib");

    if (sh(quor::format("objcopy --compress-debug-sections=zlib-gnu '{0}/plain.so' '{0}/zdebug.so' 2>/dev/null"_f, dir)
               .as_str()) == 0) {
        auto m = sym::Mapping::new_(Path(Str(quor::format("{}/zdebug.so"_f, dir).as_str())));
        ASSERT_TRUE(m.is_some());
        EXPECT_TRUE(m->object().section_header(".zdebug_info").is_some());
        expect_fixture_frames(frames_of(load_fixture(quor::format("{}/zdebug.so"_f, dir).as_str())), "zdebug");
    } else {
        quor::eprintln("objcopy cannot write .zdebug_ sections: that scheme is not checked"_f);
    }

    // Stripped of everything but the dynamic symbols.
    ASSERT_TRUE(sh(quor::format("objcopy --strip-all '{0}/plain.so' '{0}/stripped.so'"_f, dir).as_str()) == 0);
    {
        Vec<Frame> f = frames_of(load_fixture(quor::format("{}/stripped.so"_f, dir).as_str()));
        ASSERT_TRUE(f.len() == 1);
        EXPECT_EQ(f[0].name.as_str(), "fixture_entry"_s);
        EXPECT_TRUE(f[0].kind == bt::Symbol::Kind::Symtab);
        EXPECT_TRUE(f[0].file.is_empty());
        EXPECT_EQ(f[0].line, u32(0));
    }

    // Debug link, with the debug file next to the object and in .debug/.
    ASSERT_TRUE(sh(quor::format("mkdir -p '{0}/.debug' && objcopy --only-keep-debug '{0}/plain.so' '{0}/.debug/link.so.dbg' && "
                                "objcopy --strip-debug --remove-section=.note.gnu.build-id "
                                "--add-gnu-debuglink='{0}/.debug/link.so.dbg' '{0}/plain.so' '{0}/link.so'"_f,
                                dir)
                    .as_str()) == 0);
    expect_fixture_frames(frames_of(load_fixture(quor::format("{}/link.so"_f, dir).as_str())), "debuglink");

    // Build id: a copy given its own id, its debug file under /usr/lib/debug.
    if (access("/usr/lib/debug", W_OK) != 0) {
        quor::eprintln("/usr/lib/debug is not writable: the build-id lookup is not checked"_f);
        return;
    }
    u8 note[36] = {4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 0xab, 0xcd, 0xef};
    for (int i = 19; i < 36; ++i) note[i] = u8(getpid() * 7 + i);
    ASSERT_TRUE(fs::write(Path(Str(quor::format("{}/note.bin"_f, dir).as_str())), Bytes(note, 36)).is_ok());
    String hex;
    for (int i = 17; i < 36; ++i) hex.push_str(quor::format("{:02x}"_f, note[i]).as_str());
    String debug_file = quor::format("/usr/lib/debug/.build-id/ab/{}.debug"_f, hex.as_str());
    ASSERT_TRUE(sh(quor::format("objcopy --update-section .note.gnu.build-id='{0}/note.bin' '{0}/plain.so' '{0}/id.full' && "
                                "mkdir -p /usr/lib/debug/.build-id/ab && objcopy --only-keep-debug '{0}/id.full' '{1}' && "
                                "objcopy --strip-debug '{0}/id.full' '{0}/id.so'"_f,
                                dir, debug_file.as_str())
                    .as_str()) == 0);
    expect_fixture_frames(frames_of(load_fixture(quor::format("{}/id.so"_f, dir).as_str())), "build id");
    unlink(reinterpret_cast<const char*>(cstr(debug_file.as_str()).as_ptr()));
}

// A supplementary file named by .gnu_debugaltlink is used only when its
// build id is the one the link records.
TEST(symbolize, supplementary_file_needs_its_build_id) {
    if (!have_objcopy()) exit(77);
    String d = workdir();
    Str dir = d.as_str();
    Str fixture = QUOR_BT_FIXTURE;
    // The link names "alt.sup", looked for next to the object.
    ASSERT_TRUE(sh(quor::format("cp '{1}' '{0}/obj.so' && objcopy --only-keep-debug '{1}' '{0}/alt.sup' && "
                                "objcopy --only-keep-debug '{1}' '{0}/main.dbg'"_f,
                                dir, fixture)
                    .as_str()) == 0);
    auto sup_map = sym::mmap::mmap(Path(Str(quor::format("{}/alt.sup"_f, dir).as_str())));
    ASSERT_TRUE(sup_map.is_some());
    auto sup = sym::elf::Object::parse(sup_map->bytes());
    ASSERT_TRUE(sup.is_some() && sup->build_id().is_some());
    Bytes id = *sup->build_id();
    for (int good = 1; good >= 0; --good) {
        Vec<u8> link = Vec<u8>::from(Str("alt.sup").as_bytes());
        link.push(0);
        link.extend_from_slice(id);
        if (!good) link[link.len() - 1] ^= 1;
        ASSERT_TRUE(fs::write(Path(Str(quor::format("{}/link.bin"_f, dir).as_str())), link.as_slice()).is_ok());
        ASSERT_TRUE(sh(quor::format("objcopy --remove-section=.gnu_debugaltlink --add-section .gnu_debugaltlink='{0}/link.bin' "
                                    "'{0}/main.dbg' '{0}/main{1}.dbg'"_f,
                                    dir, good)
                        .as_str()) == 0);
        auto m = sym::Mapping::new_debug(Path(Str(quor::format("{}/obj.so"_f, dir).as_str())),
                                         Path(Str(quor::format("{}/main{}.dbg"_f, dir, good).as_str())));
        ASSERT_TRUE(m.is_some());
        EXPECT_EQ(m->has_supplementary(), good == 1);
    }
}

// Five libraries resolved in turn: the last four stay mapped, most recent
// first; a library loaded after the first resolution is found.
TEST(symbolize, cache_keeps_four_mappings) {
    String d = workdir();
    Str dir = d.as_str();
    (void)frames_of(outer_function());  // the cache exists before the libraries load
    void* addr[5];
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(sh(quor::format("cp '{}' '{}/copy{}.so'"_f, Str(QUOR_BT_FIXTURE), dir, i).as_str()) == 0);
        addr[i] = load_fixture(quor::format("{}/copy{}.so"_f, dir, i).as_str());
        ASSERT_TRUE(addr[i] != nullptr);
    }
    for (int i = 0; i < 5; ++i) {
        Vec<Frame> f = frames_of(addr[i]);
        ASSERT_TRUE(f.len() == 3);
        EXPECT_EQ(f[2].name.as_str(), "fixture_entry"_s);
    }
    auto names = sym::cached_mapping_names();
    ASSERT_TRUE(names.len() == sym::MAPPINGS_CACHE_SIZE);
    for (usize k = 0; k < 4; ++k) {
        String want = quor::format("{}/copy{}.so"_f, dir, 4 - k);
        EXPECT_EQ(Str::from_utf8_unchecked(names[k].as_os_str().as_bytes()), want.as_str());
    }
    // Using the evicted one maps it again, at the front.
    EXPECT_EQ(frames_of(addr[0]).len(), usize(3));
    names = sym::cached_mapping_names();
    ASSERT_TRUE(names.len() == 4);
    EXPECT_EQ(Str::from_utf8_unchecked(names[0].as_os_str().as_bytes()), quor::format("{}/copy0.so"_f, dir).as_str());
    EXPECT_EQ(Str::from_utf8_unchecked(names[3].as_os_str().as_bytes()), quor::format("{}/copy2.so"_f, dir).as_str());
    bt::clear_symbol_cache();
    EXPECT_EQ(sym::cached_mapping_names().len(), usize(0));
}

// A callback that panics unwinds out of resolve and leaves the symbolizer
// usable (its lock released).
TEST(symbolize, panicking_callback_releases_the_lock) {
    auto r = test::run_in_child([] {
        void* addr = outer_function();
        auto caught = quor::std::panic::catch_unwind([&] {
            bt::resolve(addr, [](const bt::Symbol&) { quor::panic("callback"); });
        });
        if (caught.is_ok()) _exit(2);
        _exit(frames_of(addr).len() == 2 ? 0 : 3);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(test::contains(r.stderr_text, "callback"));
}

namespace {
// The output of a shell command; nothing when it fails.
Option<String> output_of(Str cmd) {
    Vec<u8> z = cstr(cmd);
    FILE* f = popen(reinterpret_cast<const char*>(z.as_ptr()), "r");
    if (!f) return None;
    Vec<u8> out;
    char buf[65536];
    usize n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.extend_from_slice(Bytes(reinterpret_cast<const u8*>(buf), n));
    if (pclose(f) != 0) return None;
    return String::from_utf8_lossy(out.as_slice()).into_owned();
}

// The line number of "file:line".
Str line_part(Str loc) {
    Bytes b = loc.as_bytes();
    usize i = b.len();
    while (i > 0 && b.as_ptr()[i - 1] != ':') --i;
    return Str::from_utf8_unchecked(b.slice_from(i));
}

Vec<Str> lines_of(Str text) {
    Vec<Str> v;
    Bytes b = text.as_bytes();
    usize start = 0;
    for (usize i = 0; i < b.len(); ++i)
        if (b.as_ptr()[i] == '\n') {
            v.push(Str::from_utf8_unchecked(b.slice(start, i)));
            start = i + 1;
        }
    return v;
}
}  // namespace

// The inlined chains and locations of 100 functions of libquor.so, as
// addr2line -i reads them from the same file.
TEST(symbolize, locations_agree_with_addr2line) {
    if (!output_of("command -v addr2line && command -v nm").is_some()) exit(77);
    String lib;
    for (const auto& l : sym::native_libraries())
        if (test::contains(Str::from_utf8_unchecked(l.name.as_os_str().as_bytes()), "libquor.so"))
            lib = String::from(Str::from_utf8_unchecked(l.name.as_os_str().as_bytes()));
    ASSERT_TRUE(!lib.is_empty());
    auto syms = output_of(quor::format("nm -S --defined-only '{}' | grep ' [tT] ' | sort"_f, lib.as_str()).as_str());
    ASSERT_TRUE(syms.is_some());
    Vec<Str> all = lines_of(syms->as_str());
    Vec<u64> addrs;
    String args;
    for (usize i = 0; i < 100 && all.len(); ++i) {
        Str line = all[i * all.len() / 100];
        u64 a = strtoull(reinterpret_cast<const char*>(cstr(line).as_ptr()), nullptr, 16);
        u64 size = strtoull(reinterpret_cast<const char*>(cstr(line).as_ptr()) + 17, nullptr, 16);
        addrs.push(a + size / 2);
        args.push_str(quor::format(" {:x}"_f, a + size / 2).as_str());
    }
    auto peer = output_of(quor::format("addr2line -a -i -e '{}'{}"_f, lib.as_str(), args.as_str()).as_str());
    ASSERT_TRUE(peer.is_some());
    Vec<Str> pl = lines_of(peer->as_str());
    auto m = sym::Mapping::new_(Path(lib.as_str()));
    ASSERT_TRUE(m.is_some());
    usize at = 0, differ = 0, file_only = 0;
    for (u64 a : addrs) {
        ASSERT_TRUE(at < pl.len());
        ++at;  // the address line
        Vec<String> ours;
        m->resolve(a, [&](const bt::Symbol& s) {
            auto f = s.filename_raw();
            if (f.is_some() && s.lineno().is_some())
                ours.push(quor::format("{}:{}"_f, Str::from_utf8_unchecked(*f), *s.lineno()));
            else
                ours.push(String::from("??:0"));
        });
        Vec<String> theirs;
        while (at < pl.len() && !(pl[at].len() > 2 && pl[at].as_bytes().as_ptr()[0] == '0' && pl[at].as_bytes().as_ptr()[1] == 'x')) {
            Str l = pl[at++];
            // "file:line (discriminator n)": the location only.
            Bytes b = l.as_bytes();
            usize cut = b.len();
            for (usize i = 0; i < b.len(); ++i)
                if (b.as_ptr()[i] == ' ') {
                    cut = i;
                    break;
                }
            Str loc = Str::from_utf8_unchecked(b.slice_to(cut));
            // "??:?", ":?" and "??:0" all say "unknown".
            theirs.push(ends_with(loc, ":?") || ends_with(loc, "??:0") ? String::from("??:0") : String::from(loc));
        }
        bool same = ours.len() == theirs.len();
        bool files_only = same;
        for (usize i = 0; i < ours.len() && i < theirs.len(); ++i) {
            if (ours[i].as_str() == theirs[i].as_str()) continue;
            same = false;
            files_only &= i == 0 && line_part(ours[i].as_str()) == line_part(theirs[i].as_str());
        }
        // binutils 2.40's addr2line names the unit's own source file for a
        // DWARF 5 line sequence that never sets the file register (file 1
        // is then meant; objdump --dwarf=decodedline reads it as we do): a
        // different file on the same line of the innermost frame is that.
        if (!same && files_only) {
            ++file_only;
            continue;
        }
        if (!same && differ++ < 5) {
            quor::eprintln("address {:x}:"_f, a);
            for (const String& s : ours) quor::eprintln("   ours {}"_f, s.as_str());
            for (const String& s : theirs) quor::eprintln("   addr2line {}"_f, s.as_str());
        }
    }
    EXPECT_EQ(differ, usize(0));
    EXPECT_TRUE(file_only <= addrs.len() / 10);
}

namespace {
_Unwind_Reason_Code collect_frame(_Unwind_Context* ctx, void* arg) {
    auto& frames = *static_cast<Vec<bt::Frame>*>(arg);
    bt::Frame live = bt::Frame::live(ctx);
    frames.push(bt::Frame::copied(live.ip(), live.sp(), live.symbol_address()));
    return frames.len() < 64 ? _URC_NO_REASON : _URC_END_OF_STACK;
}
}  // namespace

// The frames of a real stack walk resolve: this test's body and the
// runner's main, by their names.
TEST(symbolize, walked_frames_resolve) {
    Vec<bt::Frame> frames;
    _Unwind_Backtrace(collect_frame, &frames);
    ASSERT_TRUE(frames.len() >= 2);
    bool body = false, main_seen = false;
    for (const bt::Frame& f : frames) {
        EXPECT_TRUE(f.symbol_address() != nullptr || f.ip() == nullptr);
        bt::resolve_frame(f, [&](const bt::Symbol& s) {
            auto n = s.name();
            if (n.is_none()) return;
            String text = quor::format("{}"_f, *n);
            body |= test::contains(text.as_str(), "quor_test_symbolize_walked_frames_resolve");
            main_seen |= text.as_str() == "main"_s;
        });
    }
    EXPECT_TRUE(body);
    EXPECT_TRUE(main_seen);
}

// The main program comes first, named by its path; every object brings
// all its program headers.
TEST(symbolize, native_libraries_lists_the_loaded_objects) {
    auto libs = sym::native_libraries();
    ASSERT_TRUE(libs.len() >= 3);  // the program, libquor.so, the C library
    auto exe = quor::std::fs::read_link("/proc/self/exe");
    ASSERT_TRUE(exe.is_ok());
    EXPECT_TRUE(libs[0].name.as_os_str().as_bytes() == exe->as_bytes());
    bool quor_seen = false;
    for (const auto& l : libs) {
        EXPECT_TRUE(!l.segments.is_empty());
        quor_seen |= test::contains(Str::from_utf8_unchecked(l.name.as_os_str().as_bytes()), "libquor.so");
    }
    EXPECT_TRUE(quor_seen);
    // This function's address lies in a segment of the program.
    usize a = reinterpret_cast<usize>(&outer_function);
    bool inside = false;
    for (const auto& s : libs[0].segments)
        inside |= s.stated_virtual_memory_address + libs[0].bias <= a && a - (s.stated_virtual_memory_address + libs[0].bias) < s.len;
    EXPECT_TRUE(inside);
}
