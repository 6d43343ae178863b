// Every code point's properties and case mappings, compared with the files
// of the Unicode Character Database (Debian package unicode-data), which
// this test reads on its own. Without the files the test is skipped.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <quor/core/char/methods.hpp>
#include <quor/core/unicode/printable.hpp>
#include <quor/core/unicode/unicode_data.hpp>

#include "harness.hpp"

using namespace quor;
using namespace quor::test;
namespace ud = quor::core::unicode::unicode_data;
namespace ch = quor::core::char_;

namespace {

// Builds a reference from the database files and holds the library's tables and character
// functions against it, one code point at a time. The tests reach the reference through
// database(), which on first use checks the version and then parses the files into the one static
// db; later calls only return it. The parsers cut the loaded text in place, so fields point into
// the file's buffer and live until it is freed. Mismatches gathers the differences of one property
// and reports the total when its test ends.
constexpr const char* UCD = "/usr/share/unicode";
constexpr u32 CODE_POINTS = 0x110000;
constexpr int SKIPPED = 77;  // CTest's SKIP_RETURN_CODE

// One bit each, so that a single byte per code point holds all seven and the files can add to it
// in turn.
enum Property : u8 {
    ALPHABETIC = 1 << 0,
    CASE_IGNORABLE = 1 << 1,
    CASED = 1 << 2,
    GRAPHEME_EXTEND = 1 << 3,
    LOWERCASE = 1 << 4,
    UPPERCASE = 1 << 5,
    WHITE_SPACE = 1 << 6,
};

// Slots past len stay 0; same() compares them as well.
struct Mapping {
    u32 chars[3];
    u32 len;
};

// What the files say about each code point.
struct Database {
    // Some 16 MB in all, so it lives in static storage, not on the stack. That storage starts
    // zeroed, and the reading functions rely on it: 0 means no property and no mapping.
    u8 props[CODE_POINTS];
    char category[CODE_POINTS][2];
    u32 simple_lower[CODE_POINTS];  // 0: none
    u32 simple_upper[CODE_POINTS];
    u16 special_lower[CODE_POINTS];  // 1 + index into special, 0: none
    u16 special_upper[CODE_POINTS];
    Mapping special[512];
    usize special_len;
};
Database db;

[[noreturn]] void skip(const char* why, const char* what) {
    fprintf(stderr, "unicode_test: skipped: %s %s (install the Debian package unicode-data)\n", why, what);
    // Ends the whole process, not just the running test, and runs no destructors.
    _exit(SKIPPED);
}

// The whole file, NUL-terminated; free it when done.
char* read_file(const char* name) {
    char path[256];
    snprintf(path, sizeof path, "%s/%s", UCD, name);
    FILE* f = fopen(path, "rb");
    if (!f) skip("cannot open", path);
    usize cap = 1 << 20, len = 0;
    char* buf = static_cast<char*>(malloc(cap));
    for (;;) {
        // Keeps a byte free for the final NUL and room for at least one more, since asking fread
        // for zero bytes would return 0 and look like the end of the file.
        if (len + 1 >= cap) buf = static_cast<char*>(realloc(buf, cap *= 2));
        usize n = fread(buf + len, 1, cap - 1 - len, f);
        if (n == 0) break;
        len += n;
    }
    fclose(f);
    buf[len] = 0;
    return buf;
}

// Splits `text` in place into lines, without comments and surrounding blanks.
template <class F>
void for_each_line(char* text, F&& f) {
    for (char* line = text; *line;) {
        char* end = strchr(line, '\n');
        // Worked out before the newline is overwritten and before f runs, because f may write more
        // NULs into the line. A last line without a newline leaves next at the final NUL, which
        // ends the loop.
        char* next = end ? end + 1 : line + strlen(line);
        if (end) *end = 0;
        if (char* hash = strchr(line, '#')) *hash = 0;
        while (*line == ' ') ++line;
        // Lines with nothing but a comment are empty by now and are passed over. Only leading
        // spaces were removed; split() trims the ends of the fields.
        if (*line) f(line);
        line = next;
    }
}

// Splits a line at ';' into at most `max` fields, each trimmed of spaces.
usize split(char* line, char** fields, usize max) {
    // Empty fields count: a line that ends in ';' yields an empty last field. Fields past max are
    // dropped, and the last one kept is still cut at its own ';'.
    usize n = 0;
    for (char* p = line; n < max;) {
        char* semi = strchr(p, ';');
        if (semi) *semi = 0;
        while (*p == ' ') ++p;
        char* e = p + strlen(p);
        while (e > p && e[-1] == ' ') *--e = 0;
        fields[n++] = p;
        if (!semi) break;
        p = semi + 1;
    }
    return n;
}

// Stops at the first character that is no hex digit, so "0041..005A" gives the lower bound 0x41.
u32 hex(const char* s) { return static_cast<u32>(strtoul(s, nullptr, 16)); }

// "0069 0307" into a mapping.
Mapping parse_mapping(const char* s) {
    Mapping m{{0, 0, 0}, 0};
    char* end;
    // strtoul skips leading spaces and leaves end at s when it finds no digits, which ends the
    // loop. "0069 0307" gives 0x69, then 0x307, then stops with len 2.
    for (u32 v = static_cast<u32>(strtoul(s, &end, 16)); end != s; v = static_cast<u32>(strtoul(s, &end, 16))) {
        if (m.len == 3) skip("more than three characters in a mapping in", "SpecialCasing.txt");
        m.chars[m.len++] = v;
        s = end;
    }
    return m;
}

void read_unicode_data() {
    // The file does not list unassigned code points, so each starts as Cn and the listed ones
    // overwrite it.
    for (u32 cp = 0; cp < CODE_POINTS; ++cp) db.category[cp][0] = 'C', db.category[cp][1] = 'n';
    u32 range_start = 0;
    bool in_range = false;
    char* text = read_file("UnicodeData.txt");
    for_each_line(text, [&](char* line) {
        char* f[15];
        if (split(line, f, 15) < 15) return;
        u32 cp = hex(f[0]);
        usize name_len = strlen(f[1]);
        // Large blocks are given as two lines, whose names end in ", First>" and ", Last>". The
        // first only notes where the range starts; the line after it fills the category for the
        // whole range, both ends included.
        if (name_len > 8 && strcmp(f[1] + name_len - 8, ", First>") == 0) {
            range_start = cp;
            in_range = true;
            return;
        }
        u32 first = in_range ? range_start : cp;
        in_range = false;
        for (u32 c = first; c <= cp; ++c) db.category[c][0] = f[2][0], db.category[c][1] = f[2][1];
        // Field 12 is the uppercase mapping and field 13 the lowercase one; an empty field leaves
        // the 0 for none.
        if (*f[12]) db.simple_upper[cp] = hex(f[12]);
        if (*f[13]) db.simple_lower[cp] = hex(f[13]);
    });
    free(text);
}

// names and bits run in parallel: a line whose second field equals names[i] sets bits[i] over its
// range. Other properties in the file match no name and are ignored.
void read_properties(const char* file, const char* const* names, const u8* bits, usize count) {
    char* text = read_file(file);
    for_each_line(text, [&](char* line) {
        char* f[2];
        if (split(line, f, 2) < 2) return;
        for (usize i = 0; i < count; ++i) {
            if (strcmp(f[1], names[i]) != 0) continue;
            char* dots = strstr(f[0], "..");
            u32 lo = hex(f[0]), hi = dots ? hex(dots + 2) : lo;
            // Or-ed in, because a code point may have several properties, and from more than one
            // file.
            for (u32 c = lo; c <= hi; ++c) db.props[c] |= bits[i];
        }
    });
    free(text);
}

void read_special_casing() {
    char* text = read_file("SpecialCasing.txt");
    for_each_line(text, [&](char* line) {
        char* f[6];
        usize n = split(line, f, 6);
        if (n < 4) return;
        // An unconditional line also ends in ';', so it too has a fifth field, but an empty one;
        // the count alone cannot tell the two apart.
        if (n >= 5 && *f[4]) return;  // a condition: not part of the plain mapping
        u32 cp = hex(f[0]);
        // Fields 1 and 3 are the lower and upper mappings; field 2, the title case, is not used.
        // Each line takes two entries, and the increment before storing gives index + 1: the first
        // line fills special[0] and special[1] and stores 1 and 2.
        db.special[db.special_len] = parse_mapping(f[1]);
        db.special_lower[cp] = static_cast<u16>(++db.special_len);
        db.special[db.special_len] = parse_mapping(f[3]);
        db.special_upper[cp] = static_cast<u16>(++db.special_len);
    });
    free(text);
}

void check_version() {
    char* text = read_file("DerivedCoreProperties.txt");
    char want[64];
    snprintf(want, sizeof want, "# DerivedCoreProperties-%d.%d.%d.txt", core::unicode::UNICODE_VERSION.major,
             core::unicode::UNICODE_VERSION.minor, core::unicode::UNICODE_VERSION.update);
    // The version stands in the file's opening comment, so it is compared on the raw text;
    // for_each_line would have removed it.
    bool same_version = strncmp(text, want, strlen(want)) == 0;
    free(text);
    if (!same_version) skip("the installed database is not the tables' version:", want);
}

const Database& database() {
    static bool loaded = false;
    if (!loaded) {
        // Comes first, so that a database of another version skips the tests instead of reporting
        // false differences.
        check_version();
        read_unicode_data();
        const char* derived[] = {"Alphabetic", "Case_Ignorable", "Cased", "Grapheme_Extend", "Lowercase", "Uppercase"};
        const u8 derived_bits[] = {ALPHABETIC, CASE_IGNORABLE, CASED, GRAPHEME_EXTEND, LOWERCASE, UPPERCASE};
        // The count must equal the length of both arrays.
        read_properties("DerivedCoreProperties.txt", derived, derived_bits, 6);
        const char* proplist[] = {"White_Space"};
        const u8 proplist_bits[] = {WHITE_SPACE};
        read_properties("PropList.txt", proplist, proplist_bits, 1);
        read_special_casing();
        loaded = true;
    }
    return db;
}

bool has(u32 cp, Property p) { return database().props[cp] & p; }
// With no minor letter the whole group matches: 'C' takes in Cc, Cf, Cs, Co and Cn.
bool category_is(u32 cp, char major, char minor = 0) {
    const char* gc = database().category[cp];
    return gc[0] == major && (minor == 0 || gc[1] == minor);
}
bool numeric(u32 cp) { return category_is(cp, 'N', 'd') || category_is(cp, 'N', 'l') || category_is(cp, 'N', 'o'); }
// Shown as itself in debug forms: not a control, format, surrogate,
// private-use or unassigned code point, and not a separator other than
// the space.
bool printable(u32 cp) { return cp == 0x20 || !(category_is(cp, 'C') || category_is(cp, 'Z')); }

Mapping full_mapping(u32 cp, bool upper) {
    const Database& d = database();
    u16 special = upper ? d.special_upper[cp] : d.special_lower[cp];
    // A special mapping wins over the simple one. U+00DF has the special uppercase 0053 0053; 'a'
    // has only the simple 0041; a digit has neither and maps to itself.
    if (special) return d.special[special - 1];
    u32 simple = upper ? d.simple_upper[cp] : d.simple_lower[cp];
    return Mapping{{simple ? simple : cp, 0, 0}, 1};
}

// Reports the first few differences of one property, then only counts.
struct Mismatches {
    const char* what;
    usize count = 0;
    void check(bool ok, u32 cp) {
        if (ok) return;
        // The first five differences are reported one by one; the destructor gives the total only
        // if there were more.
        if (count++ < 5) {
            const Str name = Str::from_utf8_unchecked(what, strlen(what));
            const auto code = hex_of(cp);
            report_failure(__FILE__, __LINE__,
                           core::fmt::format_args("{} differs from the database at U+{}"_f, name, code).get());
        }
    }
    ~Mismatches() {
        if (count > 5) {
            const Str name = Str::from_utf8_unchecked(what, strlen(what));
            report_failure(__FILE__, __LINE__,
                           core::fmt::format_args("{}: {} code points differ in all"_f, name, count).get());
        }
    }
    static Str hex_of(u32 cp) {
        // Static, so the text outlasts the call, but the next call overwrites it. Six hex digits
        // and the NUL fit.
        static char buf[8];
        int n = snprintf(buf, sizeof buf, "%04X", cp);
        return Str::from_utf8_unchecked(buf, usize(n));
    }
};

bool same(const ud::conversions::CaseMapping& got, const Mapping& want) {
    for (u32 i = 0; i < 3; ++i)
        if (static_cast<u32>(got.chars[i]) != (i < want.len ? want.chars[i] : 0)) return false;
    return true;
}

template <class It>
bool same_sequence(It it, const Mapping& want) {
    // The length is asked before next() consumes anything, and the final next() must be empty, so
    // a wrong len() and a surplus character are both caught.
    if (it.len() != want.len) return false;
    for (u32 i = 0; i < want.len; ++i) {
        Option<Char> c = it.next();
        if (c.is_none() || static_cast<u32>(*c) != want.chars[i]) return false;
    }
    return it.next().is_none();
}

bool is_scalar(u32 cp) { return cp < 0xD800 || cp > 0xDFFF; }

}  // namespace

TEST(unicode_data, property_tables_match_the_database) {
    Mismatches alphabetic{"alphabetic"}, case_ignorable{"case_ignorable"}, cased{"cased"}, cc{"cc"},
        grapheme_extend{"grapheme_extend"}, lowercase{"lowercase"}, n{"n"}, uppercase{"uppercase"},
        white_space{"white_space"}, printable_{"is_printable"}, printable_runs{"is_printable_by_runs"};
    // Surrogates are included here: the tables are asked about all code points, not just scalar
    // values.
    for (u32 cp = 0; cp < CODE_POINTS; ++cp) {
        Char c = Char(cp);
        alphabetic.check(ud::alphabetic::lookup(c) == has(cp, ALPHABETIC), cp);
        case_ignorable.check(ud::case_ignorable::lookup(c) == has(cp, CASE_IGNORABLE), cp);
        cased.check(ud::cased::lookup(c) == has(cp, CASED), cp);
        cc.check(ud::cc::lookup(c) == category_is(cp, 'C', 'c'), cp);
        grapheme_extend.check(ud::grapheme_extend::lookup(c) == has(cp, GRAPHEME_EXTEND), cp);
        lowercase.check(ud::lowercase::lookup(c) == has(cp, LOWERCASE), cp);
        n.check(ud::n::lookup(c) == numeric(cp), cp);
        uppercase.check(ud::uppercase::lookup(c) == has(cp, UPPERCASE), cp);
        white_space.check(ud::white_space::lookup(c) == has(cp, WHITE_SPACE), cp);
        printable_.check(core::unicode::printable::is_printable(c) == printable(cp), cp);
        // Both ways of deciding printability are held to the same rule, so they must also agree
        // with each other.
        printable_runs.check(core::unicode::printable::detail::is_printable_by_runs(c) == printable(cp), cp);
    }
}

TEST(unicode_data, case_tables_match_the_database) {
    Mismatches lower{"conversions::to_lower"}, upper{"conversions::to_upper"};
    for (u32 cp = 0; cp < CODE_POINTS; ++cp) {
        lower.check(same(ud::conversions::to_lower(Char(cp)), full_mapping(cp, false)), cp);
        upper.check(same(ud::conversions::to_upper(Char(cp)), full_mapping(cp, true)), cp);
    }
}

// The character functions take their own ASCII paths: every scalar value
// through them too.
TEST(char_, character_functions_match_the_database) {
    Mismatches alphabetic{"is_alphabetic"}, lowercase{"is_lowercase"}, uppercase{"is_uppercase"},
        whitespace{"is_whitespace"}, numeric_{"is_numeric"}, alphanumeric{"is_alphanumeric"},
        control{"is_control"}, extended{"is_grapheme_extended"}, to_lower{"to_lowercase"},
        to_upper{"to_uppercase"}, debug{"escape_debug"};
    for (u32 cp = 0; cp < CODE_POINTS; ++cp) {
        if (!is_scalar(cp)) continue;
        Char c = Char(cp);
        alphabetic.check(ch::is_alphabetic(c) == has(cp, ALPHABETIC), cp);
        lowercase.check(ch::is_lowercase(c) == has(cp, LOWERCASE), cp);
        uppercase.check(ch::is_uppercase(c) == has(cp, UPPERCASE), cp);
        whitespace.check(ch::is_whitespace(c) == has(cp, WHITE_SPACE), cp);
        numeric_.check(ch::is_numeric(c) == numeric(cp), cp);
        alphanumeric.check(ch::is_alphanumeric(c) == (has(cp, ALPHABETIC) || numeric(cp)), cp);
        control.check(ch::is_control(c) == category_is(cp, 'C', 'c'), cp);
        extended.check(ch::is_grapheme_extended(c) == has(cp, GRAPHEME_EXTEND), cp);
        to_lower.check(same_sequence(ch::to_lowercase(c), full_mapping(cp, false)), cp);
        to_upper.check(same_sequence(ch::to_uppercase(c), full_mapping(cp, true)), cp);
        // The debug escape keeps exactly the printable characters that do
        // not extend a grapheme and are not escaped by name.
        bool named = cp == 0 || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\\' || cp == '\'' || cp == '"';
        // The control characters in the named list are unprintable anyway; the backslash and the
        // two quotes are printable, and only the list keeps them out.
        bool kept = printable(cp) && !has(cp, GRAPHEME_EXTEND) && !named;
        ch::EscapeDebug e = ch::escape_debug(c);
        // The length is read first, as next() uses up the escape. Comparing itself with kept
        // catches both a needless escape and a missing one.
        bool itself = e.len() == 1 && e.next() == Option<Char>(c);
        debug.check(itself == kept, cp);
    }
}
