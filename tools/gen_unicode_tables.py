#!/usr/bin/env python3
"""Generates libquor's Unicode tables from the Unicode Character Database.

Reads UnicodeData.txt, DerivedCoreProperties.txt, PropList.txt and
SpecialCasing.txt (Debian installs them with the package unicode-data under
/usr/share/unicode) and writes:

  library/core/src/unicode/unicode_data.cpp  property and case tables
  library/core/src/unicode/printable.cpp     the printable test's tables

Usage:
  tools/gen_unicode_tables.py                 regenerate the committed files
  tools/gen_unicode_tables.py --out DIR       write the files into DIR
  tools/gen_unicode_tables.py --check         regenerate into a temporary
                                              directory and compare with the
                                              committed files
  --ucd DIR selects another copy of the database (default /usr/share/unicode).

--check exits with 0 when the committed files are current, 1 (and a diff)
when they differ, and 77 (the test suite's "skipped") when the database is
missing or is not the version the tables follow.
"""

import argparse
import difflib
import os
import sys
import tempfile

UNICODE_VERSION = (15, 0, 0)
MAX_CODE_POINT = 0x10FFFF
CODE_POINTS = MAX_CODE_POINT + 1
SKIPPED = 77

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT_DIR = os.path.join("library", "core", "src", "unicode")
OUTPUTS = ("unicode_data.cpp", "printable.cpp")
GENERATOR = "tools/gen_unicode_tables.py"


# ---- reading the database ------------------------------------------------

def data_lines(path):
    """The data part of every non-empty line, split at ';' and stripped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    """The version in a data file's first line ('# Name-15.0.0.txt')."""
    with open(path, encoding="utf-8") as f:
        first = f.readline().strip()
    stem = first.lstrip("# ").rsplit(".txt", 1)[0]
    version = stem.rsplit("-", 1)[-1]
    try:
        return tuple(int(p) for p in version.split("."))
    except ValueError:
        return None


def code_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    cp = int(text, 16)
    return cp, cp


class Database:
    def __init__(self, ucd):
        self.category = ["Cn"] * CODE_POINTS
        self.simple_lower = {}
        self.simple_upper = {}
        self.read_unicode_data(os.path.join(ucd, "UnicodeData.txt"))
        derived = self.read_properties(os.path.join(ucd, "DerivedCoreProperties.txt"))
        props = self.read_properties(os.path.join(ucd, "PropList.txt"))
        self.props = {
            "alphabetic": derived["Alphabetic"],
            "case_ignorable": derived["Case_Ignorable"],
            "cased": derived["Cased"],
            "grapheme_extend": derived["Grapheme_Extend"],
            "lowercase": derived["Lowercase"],
            "uppercase": derived["Uppercase"],
            "white_space": props["White_Space"],
        }
        self.props["n"] = {cp for cp in range(CODE_POINTS) if self.category[cp] in ("Nd", "Nl", "No")}
        self.special_lower, self.special_upper = self.read_special_casing(
            os.path.join(ucd, "SpecialCasing.txt"))

    def read_unicode_data(self, path):
        range_start = None
        for fields in data_lines(path):
            cp = int(fields[0], 16)
            name, gc = fields[1], fields[2]
            if name.endswith(", First>"):
                range_start = cp
                continue
            first = cp
            if name.endswith(", Last>"):
                first, range_start = range_start, None
            for c in range(first, cp + 1):
                self.category[c] = gc
            if fields[12]:
                self.simple_upper[cp] = [int(fields[12], 16)]
            if fields[13]:
                self.simple_lower[cp] = [int(fields[13], 16)]

    @staticmethod
    def read_properties(path):
        sets = {}
        for fields in data_lines(path):
            lo, hi = code_range(fields[0])
            sets.setdefault(fields[1], set()).update(range(lo, hi + 1))
        return sets

    @staticmethod
    def read_special_casing(path):
        lower, upper = {}, {}
        for fields in data_lines(path):
            # code; lower; title; upper; [conditions;] -- the trailing ';'
            # leaves an empty last field.
            conditions = fields[4] if len(fields) > 5 else ""
            if conditions:
                continue  # language- or context-dependent: not a plain mapping
            cp = int(fields[0], 16)
            lower[cp] = [int(x, 16) for x in fields[1].split()]
            upper[cp] = [int(x, 16) for x in fields[3].split()]
        return lower, upper

    def mapping(self, special, simple):
        """Every code point whose full case mapping is not itself."""
        table = {}
        for cp in sorted(set(special) | set(simple)):
            result = special.get(cp, simple.get(cp))
            if result != [cp]:
                table[cp] = result
        return table

    def printable(self, cp):
        # Code points inside a First/Last range take the range's category
        # (read_unicode_data fills it in): the Tangut ideographs
        # U+17001..U+187F6 and U+18D01..U+18D07 are Lo, so printable. Taking
        # either interior as unassigned would lengthen plane 1's run list
        # from 448 to 450 bytes, against the database.
        return cp == 0x20 or self.category[cp][0] not in "CZ"


# ---- emitting C++ --------------------------------------------------------

def array_body(values, fmt, width=100, indent="    "):
    lines, line = [], indent
    for v in values:
        item = fmt(v) + ","
        if len(line) + len(item) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += item + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def emit_array(out, ctype, name, values, fmt=str, dims=""):
    out.append("constexpr %s %s[%d]%s = {" % (ctype, name, len(values), dims))
    out.append(array_body(values, fmt))
    out.append("};")


def hex32(v):
    return "0x%X" % v


def hex64(v):
    return "0x%016X" % v


def header(out, what):
    out.append("// %s, Unicode %d.%d.%d." % ((what,) + UNICODE_VERSION))
    out.append("// Generated by %s from the Unicode Character Database:" % GENERATOR)
    out.append("// edit the generator, not this file.")


def ranges_of(members):
    """Sorted half-open [start, end) ranges of a set of code points."""
    out = []
    for cp in sorted(members):
        if out and out[-1][1] == cp:
            out[-1][1] = cp + 1
        else:
            out.append([cp, cp + 1])
    return out


# ---- skip search ---------------------------------------------------------

def skip_search_tables(members):
    """Run headers and byte offsets for the skip-search layout.

    The offsets are the distances between consecutive range boundaries
    (alternately the length of a gap and of a range), so the number of
    offsets summed before passing c tells, by its parity, whether c is in
    the set. A distance that does not fit a byte ends a run: its slot stays
    (for the parity) but is never read, and the run's header records the
    boundary it leads to, where the next run's sums start again.
    """
    boundaries = [b for r in ranges_of(members) for b in r]
    offsets, runs = [], []
    run_start, prev = 0, 0
    for b in boundaries:
        distance = b - prev
        if distance > 0xFF:
            offsets.append(0)
            runs.append((run_start, b))
            run_start = len(offsets)
        else:
            offsets.append(distance)
        prev = b
    offsets.append(0)  # ends the last run; never read
    runs.append((run_start, CODE_POINTS))
    assert len(offsets) < (1 << 11), "offset index exceeds 11 bits"
    headers = [(start << 21) | prefix for start, prefix in runs]
    check_skip_search(members, boundaries, headers, offsets)
    return headers, offsets


def skip_search(c, headers, offsets):
    keys = [h & 0x1FFFFF for h in headers]
    k = 0
    while k < len(keys) and keys[k] <= c:
        k += 1
    start = headers[k] >> 21
    end = headers[k + 1] >> 21 if k + 1 < len(headers) else len(offsets)
    total = c - (keys[k - 1] if k > 0 else 0)
    idx, total_sum = start, 0
    for _ in range(end - start - 1):
        total_sum += offsets[idx]
        if total_sum > total:
            break
        idx += 1
    return idx % 2 == 1


def check_skip_search(members, boundaries, headers, offsets):
    probes = {0, MAX_CODE_POINT}
    for b in boundaries:
        probes.update((b - 1, b, b + 1))
    for c in sorted(p for p in probes if 0 <= p <= MAX_CODE_POINT):
        assert skip_search(c, headers, offsets) == (c in members), hex(c)


def emit_skip_search(out, name, members):
    headers, offsets = skip_search_tables(members)
    out.append("")
    out.append("namespace %s {" % name)
    out.append("namespace {")
    emit_array(out, "u32", "SHORT_OFFSET_RUNS", headers, hex32)
    emit_array(out, "u8", "OFFSETS", offsets)
    out.append("}  // namespace")
    out.append("bool lookup(Char c) { return detail::skip_search(c, SHORT_OFFSET_RUNS, OFFSETS); }")
    out.append("}  // namespace %s" % name)
    return len(headers), len(offsets)


# ---- bitset --------------------------------------------------------------

MASK64 = (1 << 64) - 1
MAP_INVERT = 1 << 6
MAP_SHIFT = 1 << 7


def derive(word, mapping):
    if mapping & MAP_INVERT:
        word ^= MASK64
    q = mapping & 0x3F
    if mapping & MAP_SHIFT:
        return word >> q
    return ((word << q) | (word >> (64 - q))) & MASK64 if q else word


def all_mappings():
    # The identity first, so a word that is canonical maps to itself.
    for invert in (0, MAP_INVERT):
        for q in range(64):
            yield invert | q
        for q in range(1, 64):
            yield invert | MAP_SHIFT | q


def choose_canonical(words):
    """Greedy cover: canonical words and (canonical, mapping) derivations.

    Each round stores the word from which the most still-uncovered words can
    be derived by inversion plus a rotation or a right shift.
    """
    mappings = list(all_mappings())
    uncovered = set(words)
    canonical, derived = [], {}
    while uncovered:
        best, best_cover = None, None
        for cand in sorted(uncovered):
            cover = {}
            for m in mappings:
                w = derive(cand, m)
                if w in uncovered and w not in cover:
                    cover[w] = m
            if best_cover is None or len(cover) > len(best_cover):
                best, best_cover = cand, cover
        index = len(canonical)
        canonical.append(best)
        for w in sorted(best_cover):
            uncovered.discard(w)
            if w != best:
                derived[w] = (index, best_cover[w])
    return canonical, derived


def bitset_tables(members):
    last = max(members)
    chunks = last // 1024 + 1
    words = []
    for bucket in range(chunks * 16):
        w = 0
        for bit in range(64):
            if bucket * 64 + bit in members:
                w |= 1 << bit
        words.append(w)
    canonical, derived = choose_canonical(set(words))
    derived_list = sorted(derived.items(), key=lambda kv: (kv[1], kv[0]))
    index_of = {w: i for i, w in enumerate(canonical)}
    for i, (w, _) in enumerate(derived_list):
        index_of[w] = len(canonical) + i
    assert len(index_of) <= 256, "word index exceeds a byte"
    index_chunks, chunk_map = [], []
    for chunk in range(chunks):
        piece = tuple(index_of[words[chunk * 16 + i]] for i in range(16))
        if piece not in index_chunks:
            index_chunks.append(piece)
        chunk_map.append(index_chunks.index(piece))
    assert len(index_chunks) <= 256
    mapping = [pair for _, pair in derived_list]
    # The lookup's own view, for every code point the map covers.
    for cp in range(chunks * 1024):
        bucket = cp // 64
        idx = index_chunks[chunk_map[bucket // 16]][bucket % 16]
        w = canonical[idx] if idx < len(canonical) else derive(canonical[mapping[idx - len(canonical)][0]],
                                                              mapping[idx - len(canonical)][1])
        assert ((w >> (cp % 64)) & 1 == 1) == (cp in members), hex(cp)
    return chunk_map, index_chunks, canonical, mapping


def emit_bitset(out, name, members):
    chunk_map, index_chunks, canonical, mapping = bitset_tables(members)
    out.append("")
    out.append("namespace %s {" % name)
    out.append("namespace {")
    out.append("// Chunk map entries cover %d code points (below 0x%X)." % (len(chunk_map) * 1024, len(chunk_map) * 1024))
    emit_array(out, "u8", "BITSET_CHUNKS_MAP", chunk_map)
    out.append("constexpr u8 BITSET_INDEX_CHUNKS[%d][16] = {" % len(index_chunks))
    for piece in index_chunks:
        out.append("    {%s}," % ", ".join(str(i) for i in piece))
    out.append("};")
    emit_array(out, "u64", "BITSET_CANONICAL", canonical, hex64)
    out.append("constexpr u8 BITSET_MAPPING[%d][2] = {" % len(mapping))
    out.append(array_body(mapping, lambda p: "{%d, %d}" % p))
    out.append("};")
    out.append("}  // namespace")
    out.append("bool lookup(Char c) {")
    out.append("    return detail::bitset_search(c, BITSET_CHUNKS_MAP, BITSET_INDEX_CHUNKS, BITSET_CANONICAL, BITSET_MAPPING);")
    out.append("}")
    out.append("}  // namespace %s" % name)
    return len(chunk_map), len(index_chunks), len(canonical), len(mapping)


# ---- white space -----------------------------------------------------------

def emit_white_space(out, members):
    # The lookup answers by the code point's high byte: the map covers the
    # pages 0x00 (bit 0) and 0x20 (bit 1); pages 0x16 and 0x30 hold one
    # character each.
    assert all(cp >> 8 in (0x00, 0x16, 0x20, 0x30) for cp in members)
    assert {cp for cp in members if cp >> 8 == 0x16} == {0x1680}
    assert {cp for cp in members if cp >> 8 == 0x30} == {0x3000}
    table = [0] * 256
    for cp in members:
        if cp >> 8 == 0x00:
            table[cp & 0xFF] |= 1
        elif cp >> 8 == 0x20:
            table[cp & 0xFF] |= 2
    out.append("")
    out.append("namespace white_space {")
    out.append("namespace {")
    emit_array(out, "u8", "WHITESPACE_MAP", table)
    out.append("}  // namespace")
    out.append("bool lookup(Char c) { return detail::whitespace_lookup(c, WHITESPACE_MAP); }")
    out.append("}  // namespace white_space")


# ---- case conversion -------------------------------------------------------

MULTI_FLAG = 0x400000  # above every code point: the value indexes the multi table


def emit_conversion(out, name, table):
    entries, multi = [], []
    for cp, result in sorted(table.items()):
        assert 1 <= len(result) <= 3
        if len(result) == 1:
            entries.append((cp, result[0]))
        else:
            entries.append((cp, MULTI_FLAG | len(multi)))
            multi.append(result + [0] * (3 - len(result)))
    assert multi, "an empty C++ array is not allowed"
    out.append("constexpr detail::CaseEntry %s_TABLE[%d] = {" % (name, len(entries)))
    out.append(array_body(entries, lambda e: "{0x%X, 0x%X}" % e))
    out.append("};")
    out.append("constexpr Char %s_TABLE_MULTI[%d][3] = {" % (name, len(multi)))
    out.append(array_body(multi, lambda m: "{%s}" % ", ".join("0x%X" % x for x in m)))
    out.append("};")
    return len(entries), len(multi), sum(1 for m in multi if m[2])


def emit_conversions(out, db):
    lower = db.mapping(db.special_lower, db.simple_lower)
    upper = db.mapping(db.special_upper, db.simple_upper)
    out.append("")
    out.append("namespace conversions {")
    out.append("namespace {")
    out.append("// A key and its mapping: one character, or MULTI_FLAG | index into the")
    out.append("// table of multi-character results.")
    out.append("constexpr u32 MULTI_FLAG = 0x%X;" % MULTI_FLAG)
    stats_lower = emit_conversion(out, "LOWERCASE", lower)
    stats_upper = emit_conversion(out, "UPPERCASE", upper)
    out.append("}  // namespace")
    out.append("CaseMapping to_lower(Char c) {")
    out.append("    return detail::convert(c, LOWERCASE_TABLE, LOWERCASE_TABLE_MULTI, MULTI_FLAG, false);")
    out.append("}")
    out.append("CaseMapping to_upper(Char c) {")
    out.append("    return detail::convert(c, UPPERCASE_TABLE, UPPERCASE_TABLE_MULTI, MULTI_FLAG, true);")
    out.append("}")
    out.append("}  // namespace conversions")
    return stats_lower, stats_upper


def unicode_data_cpp(db):
    out = []
    header(out, "Property and case-mapping tables")
    out.append("#include <quor/core/unicode/unicode_data.hpp>")
    out.append("")
    out.append('#include "search.hpp"')
    out.append("")
    out.append("namespace quor::core::unicode::unicode_data {")
    stats = {}
    for name in ("alphabetic", "case_ignorable", "cased", "grapheme_extend", "n"):
        stats[name] = emit_skip_search(out, name, db.props[name])
    for name in ("lowercase", "uppercase"):
        stats[name] = emit_bitset(out, name, db.props[name])
    emit_white_space(out, db.props["white_space"])
    stats["conversions"] = emit_conversions(out, db)
    out.append("")
    out.append("}  // namespace quor::core::unicode::unicode_data")
    return "\n".join(out) + "\n", stats


# ---- printable -------------------------------------------------------------

def encode_length(n, out):
    while n > 0x7FFF:
        out.extend((0xFF, 0xFF, 0))  # 0x7FFF, then an empty run of the other kind
        n -= 0x7FFF
    if n < 0x80:
        out.append(n)
    else:
        out.extend((0x80 | (n >> 8), n & 0xFF))


# Short non-printable runs cost less as singletons than as two run lengths,
# and keep the run-length walk short.
SINGLETON_RUN = 2


def plane_tables(db, base):
    """Singleton pairs, singleton lower bytes and the run-length list.

    Non-printable runs of at most SINGLETON_RUN code points are singletons,
    grouped by their high byte; the normal list holds the lengths of the alternating printable and
    non-printable runs of the rest, without the last run (the walk's final
    state answers for it).
    """
    np = [not db.printable(base + x) for x in range(0x10000)]
    singles = []
    x = 0
    while x < 0x10000:
        end = x
        while end < 0x10000 and np[end]:
            end += 1
        if 0 < end - x <= SINGLETON_RUN:
            singles.extend(range(x, end))
            for y in range(x, end):
                np[y] = False
        x = max(end, x + 1)
    runs, kind, length = [], False, 0  # kind: True for a non-printable run
    for x in range(0x10000):
        if np[x] != kind:
            runs.append(length)
            kind, length = np[x], 0
        length += 1
    normal = []
    for n in runs:
        encode_length(n, normal)
    pairs, lower = [], []
    for x in singles:
        upper = x >> 8
        if not pairs or pairs[-1][0] != upper or pairs[-1][1] == 0xFF:
            pairs.append([upper, 0])
        pairs[-1][1] += 1
        lower.append(x & 0xFF)
    return [tuple(p) for p in pairs], lower, normal


def check_plane(x, pairs, lower, normal):
    upper, lo, start = x >> 8, x & 0xFF, 0
    for u, count in pairs:
        end = start + count
        if u == upper:
            if lo in lower[start:end]:
                return False
        elif u > upper:
            break
        start = end
    printable, i = True, 0
    while i < len(normal):
        v = normal[i]
        i += 1
        if v & 0x80:
            v = ((v & 0x7F) << 8) | normal[i]
            i += 1
        x -= v
        if x < 0:
            break
        printable = not printable
    return printable


# Code points per block of the printable bitset: 256 gives the smallest
# tables of the powers of two that keep the chunk map in bytes.
BITSET_BLOCK = 256
PLANES_END = 0x20000


def printable_bitset(db):
    """The printable bits below PLANES_END: a chunk map (one byte per block)
    and the distinct blocks, each a list of 64-bit words (bit i of word k is
    code point 64k + i of the block)."""
    chunk_map, blocks, index = [], [], {}
    for base in range(0, PLANES_END, BITSET_BLOCK):
        words = []
        for w in range(BITSET_BLOCK // 64):
            word = 0
            for i in range(64):
                if db.printable(base + 64 * w + i):
                    word |= 1 << i
            words.append(word)
        key = tuple(words)
        if key not in index:
            index[key] = len(blocks)
            blocks.append(key)
        chunk_map.append(index[key])
    assert len(blocks) <= 256
    # The lookup answers exactly what the database (and so the run lists,
    # checked above) answers, code point by code point.
    for cp in range(0x20, PLANES_END):
        block = blocks[chunk_map[cp // BITSET_BLOCK]]
        assert bool(block[(cp % BITSET_BLOCK) // 64] >> (cp % 64) & 1) == db.printable(cp), hex(cp)
    return chunk_map, blocks


def printable_cpp(db):
    out = []
    header(out, "Tables of the printable test")
    out.append("#include <quor/core/unicode/printable.hpp>")
    out.append("")
    out.append('#include "search.hpp"')
    out.append("")
    out.append("namespace quor::core::unicode::printable {")
    out.append("namespace {")
    stats = {}
    for plane in (0, 1):
        pairs, lower, normal = plane_tables(db, plane << 16)
        # The encoding only changes its answer where printability changes:
        # probing both sides of every change checks it whole.
        base = plane << 16
        for x in range(0x10000):
            if x == 0 or db.printable(base + x) != db.printable(base + x - 1):
                for y in (x - 1, x):
                    if y >= 0:
                        assert check_plane(y, pairs, lower, normal) == db.printable(base + y), hex(base + y)
        out.append("")
        out.append("constexpr u8 SINGLETONS%dU[%d][2] = {" % (plane, len(pairs)))
        out.append(array_body(pairs, lambda p: "{0x%02X, %d}" % p))
        out.append("};")
        emit_array(out, "u8", "SINGLETONS%dL" % plane, lower, lambda v: "0x%02X" % v)
        emit_array(out, "u8", "NORMAL%d" % plane, normal, lambda v: "0x%02X" % v)
        stats[plane] = (len(pairs), len(lower), len(normal))
    chunk_map, blocks = printable_bitset(db)
    out.append("")
    out.append("// The same answers below 0x20000 as one bit per code point, for a lookup")
    out.append("// in constant time: blocks of %d code points (%d words each), equal" % (BITSET_BLOCK, BITSET_BLOCK // 64))
    out.append("// blocks stored once, and a map from each block's high bits to its copy.")
    emit_array(out, "u8", "BITSET_CHUNKS", chunk_map, lambda v: "%d" % v)
    out.append("")
    out.append("constexpr u64 BITSET_BLOCKS[%d][%d] = {" % (len(blocks), BITSET_BLOCK // 64))
    out.append(array_body(blocks, lambda b: "{" + ", ".join(hex64(w) for w in b) + "}", width=100))
    out.append("};")
    stats["bitset"] = (len(chunk_map), len(blocks))
    gaps = [r for r in ranges_of(cp for cp in range(0x20000, CODE_POINTS) if not db.printable(cp))]
    out.append("")
    out.append("// The non-printable ranges [start, end) from 0x20000 on.")
    out.append("constexpr u32 HIGH_GAPS[%d][2] = {" % len(gaps))
    out.append(array_body(gaps, lambda g: "{0x%X, 0x%X}" % tuple(g)))
    out.append("};")
    out.append("")
    out.append("bool is_printable_above_planes(u32 x) {")
    out.append("    for (const auto& gap : HIGH_GAPS)")
    out.append("        if (x >= gap[0] && x < gap[1]) return false;")
    out.append("    return true;")
    out.append("}")
    out.append("}  // namespace")
    out.append("")
    out.append("bool is_printable(Char c) {")
    out.append("    u32 x = static_cast<u32>(c);")
    out.append("    if (x < 0x20) return false;")
    out.append("    if (x < 0x7F) return true;")
    out.append("    if (x < 0x20000) {")
    out.append("        const u64 word = BITSET_BLOCKS[BITSET_CHUNKS[x >> %d]][(x >> 6) & %d];" % (
        BITSET_BLOCK.bit_length() - 1, BITSET_BLOCK // 64 - 1))
    out.append("        return (word >> (x & 63)) & 1;")
    out.append("    }")
    out.append("    return is_printable_above_planes(x);")
    out.append("}")
    out.append("")
    out.append("namespace detail {")
    out.append("bool is_printable_by_runs(Char c) {")
    out.append("    u32 x = static_cast<u32>(c);")
    out.append("    if (x < 0x20) return false;")
    out.append("    if (x < 0x7F) return true;")
    out.append("    if (x < 0x10000) return unicode::detail::check_plane(u16(x), SINGLETONS0U, SINGLETONS0L, NORMAL0);")
    out.append("    if (x < 0x20000) return unicode::detail::check_plane(u16(x), SINGLETONS1U, SINGLETONS1L, NORMAL1);")
    out.append("    return is_printable_above_planes(x);")
    out.append("}")
    out.append("}  // namespace detail")
    out.append("")
    out.append("}  // namespace quor::core::unicode::printable")
    stats["high_gaps"] = len(gaps)
    return "\n".join(out) + "\n", stats


# ---- driver ----------------------------------------------------------------

def generate(ucd, out_dir, verbose):
    db = Database(ucd)
    data, data_stats = unicode_data_cpp(db)
    printable, printable_stats = printable_cpp(db)
    os.makedirs(out_dir, exist_ok=True)
    for name, text in (("unicode_data.cpp", data), ("printable.cpp", printable)):
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as f:
            f.write(text)
    if verbose:
        for name, s in data_stats.items():
            print("%-16s %s" % (name, s))
        for name, s in printable_stats.items():
            print("printable %-6s %s" % (name, s))


def missing_database(ucd):
    needed = ("UnicodeData.txt", "DerivedCoreProperties.txt", "PropList.txt", "SpecialCasing.txt")
    missing = [n for n in needed if not os.path.isfile(os.path.join(ucd, n))]
    if missing:
        return "the Unicode Character Database is not installed at %s (missing %s; Debian package unicode-data)" % (
            ucd, ", ".join(missing))
    for n in needed[1:]:
        v = file_version(os.path.join(ucd, n))
        if v != UNICODE_VERSION:
            return "%s in %s is Unicode %s, the tables follow %d.%d.%d" % (
                n, ucd, ".".join(map(str, v)) if v else "(unknown)", *UNICODE_VERSION)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ucd", default="/usr/share/unicode", help="directory of the database files")
    ap.add_argument("--out", help="write the generated files here instead of the source tree")
    ap.add_argument("--check", action="store_true", help="compare a fresh generation with the committed files")
    ap.add_argument("--verbose", action="store_true", help="print table sizes")
    args = ap.parse_args()

    problem = missing_database(args.ucd)
    if problem:
        print("gen_unicode_tables: skipped: " + problem, file=sys.stderr)
        return SKIPPED if args.check else 1

    committed = os.path.join(REPO, OUTPUT_DIR)
    if not args.check:
        generate(args.ucd, args.out or committed, args.verbose)
        return 0

    with tempfile.TemporaryDirectory() as tmp:
        generate(args.ucd, tmp, args.verbose)
        stale = False
        for name in OUTPUTS:
            with open(os.path.join(tmp, name), encoding="utf-8") as f:
                fresh = f.read().splitlines(keepends=True)
            path = os.path.join(committed, name)
            try:
                with open(path, encoding="utf-8") as f:
                    current = f.read().splitlines(keepends=True)
            except FileNotFoundError:
                current = []
            if fresh != current:
                stale = True
                sys.stdout.writelines(difflib.unified_diff(current, fresh, os.path.join(OUTPUT_DIR, name),
                                                           "generated/" + name, n=1))
        if stale:
            print("gen_unicode_tables: the committed tables differ from the generator's output; "
                  "run %s and commit the result" % GENERATOR, file=sys.stderr)
            return 1
    print("gen_unicode_tables: committed tables are current")
    return 0


if __name__ == "__main__":
    sys.exit(main())
