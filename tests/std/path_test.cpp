// Paths: the component parser against a table of tricky paths through
// every query and edit, ordering and equality against a naive model, the
// text forms and absolute().
#include "harness.hpp"

#include <quor/alloc/fmt.hpp>
#include <quor/std/collections/hash_map.hpp>
#include <quor/std/path.hpp>
#include <quor/std/sys/unix/path.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::path::Component;
using quor::std::path::Components;

namespace {

// Shows an Option<Path>/Option<OsStr> as its Debug text or "None".
template <class T>
String opt(const Option<T>& o) {
    // Tested before the dereference below. A present value prints with quotes, so a file called
    // None would show as "None" in quotes and stay distinct.
    if (o.is_none()) return String::from("None");
    return quor::format("{:?}"_f, *o);
}

// Joins the Debug forms with single spaces, so an empty last ancestor still shows up as a pair of
// quotes.
String ancestors_of(Path p) {
    String out;
    for (Path a : p.ancestors()) {
        if (!out.is_empty()) out.push_str(" ");
        out.push_str(quor::format("{:?}"_f, a));
    }
    return out;
}

// Components taken alternately from the front and the back, put back in order.
String mixed_order(Path p) {
    // For a, b, c the turns take a from the front, c from the back and b from the front. The back
    // list is then popped onto the front list, which restores a, b, c.
    Components c = p.components();
    Vec<Component> front, back;
    for (bool f = true;; f = !f) {
        Option<Component> x = f ? c.next() : c.next_back();
        if (x.is_none()) {
            // One end may be exhausted before the other: drain the rest.
            for (Option<Component> y = c.next(); y.is_some(); y = c.next()) front.push(*y);
            break;
        }
        (f ? front : back).push(*x);
    }
    while (Option<Component> y = back.pop()) front.push(*y);
    return quor::format("{:?}"_f, front);
}

// Expected results for one path. The fields from parent to file_prefix, and the ancestors, hold
// quoted Debug text as opt() prints it; the fields from pushed_x on hold the raw bytes of the
// edited path.
struct Row {
    const char* path;
    const char* components;  // the list inside Components(...)
    const char* parent;
    const char* file_name;
    const char* file_stem;
    const char* extension;
    const char* file_prefix;
    // Also the expected answer for both has_root() queries, since here a path is absolute exactly
    // when it starts at the root.
    bool absolute;
    const char* ancestors;
    const char* pushed_x;
    const char* popped;  // "None" when pop answers false
    // The path after with_file_name("n"): a final normal component is replaced, and a path without
    // one, such as "../..", gets the name appended.
    const char* set_file_name_n;
    const char* set_extension_e;  // "None" when set_extension answers false
};

// Measures the text up to its terminator and makes a view of it, so the argument must not be null
// and must outlive the result.
Str s(const char* c) { return Str::from_utf8_unchecked(c, __builtin_strlen(c)); }

// In the last row the name "..." splits at its last dot, which gives the stem ".." and an empty
// extension. That is different from None, which ".a" gives because its one dot leads the name.
const Row ROWS[] = {
    {"", "[]", "None", "None", "None", "None", "None", false, "\"\"", "x", "None", "n", "None"},
    {"/", "[RootDir]", "None", "None", "None", "None", "None", true, "\"/\"", "/x", "None", "/n", "None"},
    {"//", "[RootDir]", "None", "None", "None", "None", "None", true, "\"//\"", "//x", "None", "//n", "None"},
    {"a/./b/", "[Normal(\"a\"), Normal(\"b\")]", "\"a\"", "\"b\"", "\"b\"", "None", "\"b\"", false,
     "\"a/./b/\" \"a\" \"\"", "a/./b/x", "a", "a/n", "a/./b.e"},
    {"../..", "[ParentDir, ParentDir]", "\"..\"", "None", "None", "None", "None", false, "\"../..\" \"..\" \"\"",
     "../../x", "..", "../../n", "None"},
    {"a//b", "[Normal(\"a\"), Normal(\"b\")]", "\"a\"", "\"b\"", "\"b\"", "None", "\"b\"", false,
     "\"a//b\" \"a\" \"\"", "a//b/x", "a", "a/n", "a//b.e"},
    {".a", "[Normal(\".a\")]", "\"\"", "\".a\"", "\".a\"", "None", "\".a\"", false, "\".a\" \"\"", ".a/x", "", "n",
     ".a.e"},
    {"a.b.c", "[Normal(\"a.b.c\")]", "\"\"", "\"a.b.c\"", "\"a.b\"", "\"c\"", "\"a\"", false, "\"a.b.c\" \"\"",
     "a.b.c/x", "", "n", "a.b.e"},
    {"...", "[Normal(\"...\")]", "\"\"", "\"...\"", "\"..\"", "\"\"", "\".\"", false, "\"...\" \"\"", ".../x", "",
     "n", "...e"},
};

}  // namespace

TEST(path, tricky_paths_through_every_operation) {
    for (const Row& r : ROWS) {
        Path p = Path::from_bytes(s(r.path).as_bytes());
        // The table holds the bare list; the wrapper that the iterator's own Debug form adds is
        // put around it here.
        EXPECT_EQ(quor::format("{:?}"_f, p.components()), quor::format("Components({})"_f, s(r.components)));
        // The same list backwards, and with both ends mixed.
        Vec<Component> back;
        // Collects from the back and then reverses, so the backward walk has to find the same
        // components as the forward one, including around "." and doubled slashes.
        for (Component c : p.components().rev()) back.push(c);
        back.as_mut_slice().reverse();
        EXPECT_EQ(quor::format("{:?}"_f, back), s(r.components));
        EXPECT_EQ(mixed_order(p), s(r.components));
        EXPECT_EQ(opt(p.parent()), s(r.parent));
        EXPECT_EQ(opt(p.file_name()), s(r.file_name));
        EXPECT_EQ(opt(p.file_stem()), s(r.file_stem));
        EXPECT_EQ(opt(p.extension()), s(r.extension));
        EXPECT_EQ(opt(p.file_prefix()), s(r.file_prefix));
        EXPECT_EQ(p.is_absolute(), r.absolute);
        EXPECT_EQ(p.has_root(), r.absolute);
        EXPECT_EQ(p.components().has_root(), r.absolute);
        EXPECT_EQ(ancestors_of(p), s(r.ancestors));

        PathBuf b = p.to_path_buf();
        b.push("x");
        EXPECT_EQ(b.as_bytes(), s(r.pushed_x).as_bytes());
        EXPECT_EQ(p.join("x").as_bytes(), s(r.pushed_x).as_bytes());
        PathBuf q = p.to_path_buf();
        // A failed pop must leave the buffer alone, so the bytes are compared with the original
        // path in that case.
        bool popped = q.pop();
        EXPECT_EQ(popped, s(r.popped) != "None"_s);
        EXPECT_EQ(q.as_bytes(), (popped ? s(r.popped) : s(r.path)).as_bytes());
        EXPECT_EQ(p.with_file_name("n").as_bytes(), s(r.set_file_name_n).as_bytes());
        PathBuf e = p.to_path_buf();
        // Extensions are set on the last component's text, so "a/./b/" loses its trailing slash
        // and becomes "a/./b.e". With no file name, the call answers false and changes nothing.
        bool changed = e.set_extension("e");
        EXPECT_EQ(changed, s(r.set_extension_e) != "None"_s);
        EXPECT_EQ(e.as_bytes(), (changed ? s(r.set_extension_e) : s(r.path)).as_bytes());
        // The copying form must agree with the editing form, also when the edit was refused and
        // the path stayed as it was.
        EXPECT_EQ(p.with_extension("e").as_bytes(), e.as_bytes());

        // Every path starts and ends with itself and with the empty path,
        // and stripping itself leaves nothing.
        EXPECT_TRUE(p.starts_with(p));
        EXPECT_TRUE(p.ends_with(p));
        EXPECT_TRUE(p.starts_with(""));
        // Compared as bytes because Path equality goes by components; the remainder has to be
        // truly empty.
        EXPECT_EQ(p.strip_prefix(p).unwrap().as_bytes(), Bytes());
        EXPECT_EQ(p.strip_prefix("").unwrap(), p);
        // The text forms of valid UTF-8 are the text itself.
        EXPECT_EQ(quor::format("{}"_f, p.display()), s(r.path));
        EXPECT_EQ(quor::format("{:?}"_f, p), quor::format("{:?}"_f, s(r.path)));
        // Iter yields the components' strings.
        String joined;
        // The separator after each part keeps the boundaries visible, so "ab" and "a" followed by
        // "b" cannot give the same text.
        for (OsStr part : p) {
            joined.push_str(part.to_str().unwrap());
            joined.push_str("|");
        }
        String expected;
        for (Component c : p.components()) {
            expected.push_str(c.as_os_str().to_str().unwrap());
            expected.push_str("|");
        }
        EXPECT_EQ(joined, expected);
    }
}

TEST(path, components_edge_cases) {
    // A "." survives only at the very start of a relative path, so "./." gives one CurDir and
    // "/./a" gives none. ".." is kept wherever it stands, even directly after the root.
    struct {
        const char* path;
        const char* list;
    } cases[] = {
        {"//a//b/", "[RootDir, Normal(\"a\"), Normal(\"b\")]"},
        {"./a", "[CurDir, Normal(\"a\")]"},
        {"a/./b/.", "[Normal(\"a\"), Normal(\"b\")]"},
        {".", "[CurDir]"},
        {"./", "[CurDir]"},
        {"/./a", "[RootDir, Normal(\"a\")]"},
        {"a/../b", "[Normal(\"a\"), ParentDir, Normal(\"b\")]"},
        {"./.", "[CurDir]"},
        {"/..", "[RootDir, ParentDir]"},
    };
    for (auto& c : cases) {
        Path p = Path::from_bytes(s(c.path).as_bytes());
        EXPECT_EQ(quor::format("{:?}"_f, p.components()), quor::format("Components({})"_f, s(c.list)));
        EXPECT_EQ(mixed_order(p), s(c.list));
    }
    // After the first component is taken, the rest must begin at the next real one: the "./" in
    // between and the final slash are gone from as_path().
    Components c = Path("a/./b/").components();
    EXPECT_EQ(c.next(), Option<Component>(Component::Normal("a")));
    EXPECT_EQ(c.as_path(), Path("b"));
    EXPECT_EQ(quor::format("{:?}"_f, c), "Components([Normal(\"b\")])"_s);
    // Iter shows plain strings where Components shows kinds, so the root appears as "/".
    EXPECT_EQ(quor::format("{:?}"_f, Path("/a/b").iter()), "Iter([\"/\", \"a\", \"b\"])"_s);
    EXPECT_EQ(quor::format("{:?}"_f, Path("/a").ancestors()), "Ancestors { next: Some(\"/a\") }"_s);
}

TEST(path, queries_and_edits) {
    EXPECT_EQ(opt(Path("/a/b").parent()), "\"/a\""_s);
    EXPECT_EQ(opt(Path("/a").parent()), "\"/\""_s);
    // The final "." is not a component, so the path has the single component a and its parent is
    // the empty path.
    EXPECT_EQ(opt(Path("a/.").parent()), "\"\""_s);
    EXPECT_EQ(opt(Path("../a").parent()), "\"..\""_s);
    EXPECT_EQ(opt(Path("a/b.txt").file_name()), "\"b.txt\""_s);
    EXPECT_EQ(opt(Path("a/b/.").file_name()), "\"b\""_s);
    EXPECT_EQ(opt(Path("a/..").file_name()), "None"_s);
    // A leading dot belongs to the name, which is why ".bashrc" has no extension. The stem ends at
    // the last dot and the prefix at the first one after the start: "foo.tar" against "foo".
    struct {
        const char* name;
        const char* stem;
        const char* ext;
        const char* prefix;
    } dots[] = {
        {"foo.txt", "\"foo\"", "\"txt\"", "\"foo\""},     {"foo.tar.gz", "\"foo.tar\"", "\"gz\"", "\"foo\""},
        {".bashrc", "\".bashrc\"", "None", "\".bashrc\""}, {"foo.", "\"foo\"", "\"\"", "\"foo\""},
        {"foo", "\"foo\"", "None", "\"foo\""},             {".config.toml", "\".config\"", "\"toml\"", "\".config\""},
        {"..", "None", "None", "None"},
    };
    for (auto& d : dots) {
        Path p = Path::from_bytes(s(d.name).as_bytes());
        EXPECT_EQ(opt(p.file_stem()), s(d.stem));
        EXPECT_EQ(opt(p.extension()), s(d.ext));
        EXPECT_EQ(opt(p.file_prefix()), s(d.prefix));
    }
    // Builds the path from bytes and returns the edited buffer, so the checks below compare exact
    // separators, which Path equality would ignore.
    auto pushed = [](const char* a, const char* b) {
        PathBuf p = Path::from_bytes(s(a).as_bytes());
        p.push(Path::from_bytes(s(b).as_bytes()));
        return p;
    };
    // Pushing an absolute path replaces the whole buffer. In the next lines a separator is added
    // only where one is lacking, and an empty push leaves a trailing one.
    EXPECT_EQ(pushed("/a", "/b").as_bytes(), "/b"_s.as_bytes());
    EXPECT_EQ(pushed("a/", "b").as_bytes(), "a/b"_s.as_bytes());
    EXPECT_EQ(pushed("a", "").as_bytes(), "a/"_s.as_bytes());
    EXPECT_EQ(pushed("", "b").as_bytes(), "b"_s.as_bytes());
    // ".." is not a file name, so nothing is replaced and the new name is appended.
    EXPECT_EQ(Path("a/..").with_file_name("n").as_bytes(), "a/../n"_s.as_bytes());
    EXPECT_EQ(Path("a/b").with_file_name("/abs").as_bytes(), "/abs"_s.as_bytes());
    EXPECT_EQ(Path("foo.tar.gz").with_extension("xz").as_bytes(), "foo.tar.xz"_s.as_bytes());
    // An empty extension removes the old one together with its dot.
    EXPECT_EQ(Path("foo.txt").with_extension("").as_bytes(), "foo"_s.as_bytes());
    EXPECT_EQ(Path("dir/").with_extension("x").as_bytes(), "dir.x"_s.as_bytes());
    EXPECT_EQ(Path("dir/.").with_extension("x").as_bytes(), "dir.x"_s.as_bytes());
    PathBuf a = "a";
    EXPECT_TRUE(a.pop());
    EXPECT_EQ(a.as_bytes(), Bytes());
    // The buffer is already empty and has no parent, so the second pop must refuse.
    EXPECT_FALSE(a.pop());

    EXPECT_EQ(Path("/a/b").strip_prefix("/a").unwrap(), Path("b"));
    EXPECT_EQ(Path("/a/b").strip_prefix("/a/b").unwrap().as_bytes(), Bytes());
    auto err = Path("/a/b").strip_prefix("/c");
    EXPECT_TRUE(err.is_err());
    EXPECT_EQ(quor::format("{} {:?}"_f, err.error(), err.error()), "prefix not found StripPrefixError(())"_s);
    EXPECT_TRUE(Path("/etc/passwd").starts_with("/etc"));
    EXPECT_TRUE(Path("/etc/passwd").starts_with("/etc/"));
    // Prefixes match by whole components: "e" is not "etc", although the bytes agree so far.
    EXPECT_FALSE(Path("/etc/passwd").starts_with("/e"));
    EXPECT_TRUE(Path("a//b/./c").starts_with("a/b"));
    EXPECT_TRUE(Path("/a/b/c").ends_with("b/c"));
    EXPECT_TRUE(Path("/a/b/c").ends_with("c/"));
    // The argument starts with the root component, which does not stand next to c in the longer
    // path, so the suffix does not match.
    EXPECT_FALSE(Path("/a/b/c").ends_with("/c"));
}

namespace {
// The naive model: split at '/', drop empty and "." pieces except a
// leading "." of a relative path; kinds ordered as the Component kinds.
struct ModelComp {
    // The numbers matter beyond telling kinds apart, since cmp_model orders two different kinds by
    // them.
    int kind;  // 1 root, 2 cur, 3 parent, 4 normal
    Bytes name;
    friend bool operator==(const ModelComp& a, const ModelComp& b) { return a.kind == b.kind && a.name == b.name; }
};
// For "a/./b/" the pieces are a, ".", b and an empty one. The dot is not the first piece and the
// last is empty, so two normal components remain.
Vec<ModelComp> model(Bytes b) {
    Vec<ModelComp> out;
    usize i = 0;
    if (!b.is_empty() && b[0] == '/') out.push({1, Bytes()});
    bool first = true;
    // The bound is inclusive so that the piece after a trailing slash, and the single empty piece
    // of an empty path, are visited too. The step past the separator then takes i beyond the
    // length and ends the loop.
    while (i <= b.len()) {
        usize j = i;
        while (j < b.len() && b[j] != '/') ++j;
        Bytes piece = b.slice(i, j);
        bool dot = piece.len() == 1 && piece[0] == '.';
        // The output must still be empty, so a dot that follows a root is not taken for a leading
        // one.
        if (first && dot && out.is_empty()) out.push({2, Bytes()});
        else if (piece.len() == 2 && piece[0] == '.' && piece[1] == '.') out.push({3, Bytes()});
        else if (!piece.is_empty() && !dot) out.push({4, piece});
        first = false;
        i = j + 1;
    }
    return out;
}
int cmp_model(const Vec<ModelComp>& a, const Vec<ModelComp>& b) {
    for (usize i = 0;; ++i) {
        // When one list runs out with everything equal so far, the shorter is the smaller, so a
        // path sorts before its own descendants.
        if (i == a.len() || i == b.len()) return a.len() == b.len() ? 0 : (i == a.len() ? -1 : 1);
        if (a[i].kind != b[i].kind) return a[i].kind < b[i].kind ? -1 : 1;
        auto c = Str::from_utf8_unchecked(a[i].name) <=> Str::from_utf8_unchecked(b[i].name);
        if (c != 0) return c < 0 ? -1 : 1;
    }
}
// Starts from a new hasher on each call, so two results differ only through what the paths feed
// in.
u64 hash_of(Path p) {
    quor::std::collections::hash_map::DefaultHasher h;
    p.hash(h);
    return h.finish();
}
}  // namespace

TEST(path, ordering_equality_and_hash_follow_components) {
    // Includes several spellings of the same path, such as "a/b", "a//b", "a/./b" and "a/b/", next
    // to near misses like "ab/c" and "a/bc".
    const char* paths[] = {"",     "/",    "//",   "a/./b/", "../..", "a//b", ".a",   "a.b.c", "...", "a/b",
                           "a.b",  "a/b/", "a",    "./a",    ".",     "/a",   "/a/b", "a/b/c", "b",   "a/./b",
                           "//a/", "a/c",  "ab/c", "a/bc",   "..",    "./",   "a/..", "/..",   "a/a"};
    for (const char* x : paths) {
        // Takes both orders of each pair and each path with itself, so a comparison that is not
        // symmetric would show up against the model.
        for (const char* y : paths) {
            Path p = Path::from_bytes(s(x).as_bytes()), q = Path::from_bytes(s(y).as_bytes());
            int m = cmp_model(model(p.as_bytes()), model(q.as_bytes()));
            auto c = p <=> q;
            int got = c < 0 ? -1 : c > 0 ? 1 : 0;
            // Reports directly instead of through a macro, so that the message names the two paths
            // being compared.
            if (got != m) report_failure(__FILE__, __LINE__, core::fmt::format_args("order of {:?} and {:?}: {} vs model {}"_f, p, q, got, m).get());
            EXPECT_EQ(p == q, m == 0);
            // Equal paths must hash alike. Unequal ones may collide, so nothing is asked of them
            // here.
            if (m == 0) EXPECT_EQ(hash_of(p), hash_of(q));
        }
    }
    // By components a comes before a.b, being a prefix of it. Comparing raw bytes would give the
    // opposite, since '.' is less than '/'.
    EXPECT_TRUE(Path("a/b") < Path("a.b"));
    EXPECT_TRUE(PathBuf("a//b/") == Path("a/b"));
    EXPECT_NE(hash_of("ab"), hash_of("a/b"));
}

TEST(path, text_forms_of_invalid_bytes) {
    // The byte 0xFF cannot occur in valid UTF-8, so the middle byte forces the lossy and escaped
    // forms.
    const u8 bytes[] = {'a', 0xFF, 'b'};
    Path p = Path::from_bytes(Bytes(bytes, 3));
    EXPECT_EQ(quor::format("{}"_f, p.display()), "a\uFFFDb"_s);
    EXPECT_EQ(quor::format("{:?}"_f, p), "\"a\\xFFb\""_s);
    EXPECT_EQ(p.to_str().is_none(), true);
    EXPECT_EQ(p.to_string_lossy().as_str(), "a\uFFFDb"_s);
    // Valid text pads as a whole; in invalid text only the valid tail pads.
    EXPECT_EQ(quor::format("[{:>5}]"_f, Path("ab").display()), "[   ab]"_s);
    // The width of 4 applies to the tail b alone, which gives three spaces after the replacement
    // character.
    EXPECT_EQ(quor::format("[{:>4}]"_f, p.display()), "[a\uFFFD   b]"_s);
    EXPECT_EQ(quor::format("[{:>3}]"_f, Path("").display()), "[   ]"_s);
    OsString o = OsString::from_vec(Vec<u8>::from(Bytes(bytes, 3)));
    // A failed conversion must hand the original bytes back, so the caller does not lose the value
    // that was consumed.
    auto back = static_cast<OsString&&>(o).into_string();
    EXPECT_TRUE(back.is_err());
    EXPECT_EQ(static_cast<decltype(back)&&>(back).unwrap_err().as_bytes(), Bytes(bytes, 3));
    // The two bytes above 0x7F are one letter outside ASCII; the ASCII conversions must leave them
    // untouched.
    EXPECT_EQ(OsStr("aBc\xC3\x89").to_ascii_uppercase(), OsStr("ABC\xC3\x89"));
    EXPECT_EQ(OsStr("AbC").to_ascii_lowercase(), OsStr("abc"));
    // Uses the string as a formatting target, so the pieces "1", "-" and "x" have to be appended
    // in turn.
    OsString w;
    core::fmt::write(w, "{}-{}"_f, 1, "x"_s);
    EXPECT_EQ(w, OsStr("1-x"));
    EXPECT_EQ(quor::format("{:?}"_f, Component::RootDir()), "RootDir"_s);
    EXPECT_EQ(quor::format("{:?}"_f, quor::std::path::State::StartDir), "StartDir"_s);
}

// Exactly two leading slashes are kept, while three or more count as one. ".." stays in place,
// because resolving it by text alone could be wrong where a symbolic link is involved.
TEST(path, absolute) {
    EXPECT_EQ(quor::std::path::absolute("//a/b").unwrap().as_bytes(), "//a/b"_s.as_bytes());
    EXPECT_EQ(quor::std::path::absolute("///a").unwrap().as_bytes(), "/a"_s.as_bytes());
    EXPECT_EQ(quor::std::path::absolute("/a/../b/").unwrap().as_bytes(), "/a/../b/"_s.as_bytes());
    // The expected relative results are built from the real working directory, so the test does
    // not depend on where it is run.
    PathBuf cwd = quor::std::sys::unix::path::getcwd().unwrap();
    EXPECT_EQ(quor::std::path::absolute("./x").unwrap(), cwd.join("x"));
    EXPECT_EQ(quor::std::path::absolute("x/./y").unwrap().as_bytes(), cwd.join("x/y").as_bytes());
    auto e = quor::std::path::absolute("");
    EXPECT_TRUE(e.is_err());
    EXPECT_EQ(e.error().kind(), quor::std::io::ErrorKind::InvalidInput);
    EXPECT_EQ(quor::format("{}"_f, e.error()), "cannot make an empty path absolute"_s);
}

TEST(path, c_strings_end_at_their_terminator) {
    // Zero-filled, so the copy below, which brings no terminator of its own, still ends properly.
    // The array is much longer than its text on purpose.
    char buf[64] = {};
    __builtin_memcpy(buf, "dir/name.txt", 12);
    const char* argv1 = buf;
    EXPECT_EQ(Path(argv1), Path("dir/name.txt"));
    // Built from the array itself this time: the length must come from the terminator, giving 12
    // bytes and not the size of the buffer.
    Path p = buf;
    EXPECT_EQ(p.as_bytes(), "dir/name.txt"_s.as_bytes());
    EXPECT_EQ(PathBuf(buf).as_bytes().len(), 12u);
    EXPECT_EQ(OsStr("abc").len(), 3u);
}

// Both paths have the component bytes a, 0xFF, b in that order and differ only in where the
// separator falls, so the hash has to take the boundaries in as well.
TEST(path, hash_separates_components) {
    const u8 a[] = {'a', 0xFF, '/', 'b'};
    const u8 b[] = {'a', '/', 0xFF, 'b'};
    EXPECT_NE(hash_of(Path::from_bytes(Bytes(a, 4))), hash_of(Path::from_bytes(Bytes(b, 4))));
    EXPECT_EQ(hash_of("/a//b/./"), hash_of("/a/b"));
}
