// The shared stream algorithms: read_to_end's growth and probe, the UTF-8
// guard, read_exact, the line and split readers, write_all and its
// vectored form, write_fmt's error, the adapters, copy, and the retry and
// error rules of every loop under scripted faults.
#include "scripted.hpp"

#include <errno.h>

using namespace quor;
using namespace quor::test;
namespace io = quor::std::io;
using io::ErrorKind;

namespace {

// Goes straight to the error side without checking that there is one, so pass it only results that
// must have failed. Comparing kinds keeps a test independent of the message wording.
template <class T>
ErrorKind kind_of(const io::Result<T>& r) {
    return r.error().kind();
}
template <class T>
Str message_of(const io::Result<T>& r) {
    return render("{}"_f, r.error());
}

/// A reader with its own read_buf that records whether it was asked to
/// fill memory it did not know to be initialised.
class NativeReader final : public io::Read {
   public:
    // `total` is the number of bytes still to hand out; once it is used up, read_buf succeeds
    // without advancing the cursor, which is how the end of input shows there.
    explicit NativeReader(usize total) : left_(total) {}
    io::Result<usize> read(Slice<u8>) override {
        ++plain_reads;
        // A caller that fell back to plain read() would take this 0 for the end of input, so the
        // fallback shows twice: in the counter and in a total that is too short.
        return Ok(usize(0));
    }
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) override {
        usize n = cursor.capacity() < left_ ? cursor.capacity() : left_;
        // Caps each round at 1000 bytes, so the 20000 bytes of the test need at least 20 rounds
        // and the vector has to grow while reading goes on.
        if (n > 1000) n = 1000;
        Slice<u8> space = cursor.uninit_mut();
        __builtin_memset(space.as_ptr(), 'x', n);
        // Advancing marks the first n bytes as filled, so it has to follow the memset. Earlier,
        // the cursor would count memory that nothing has written yet.
        cursor.advance(n);
        left_ -= n;
        return Ok();
    }
    usize plain_reads = 0;

   private:
    usize left_;
};

}  // namespace

TEST(read_to_end, empty_reader_appends_nothing_and_reserves_once) {
    ScriptedReader r{Bytes()};
    Vec<u8> v;
    auto n = r.read_to_end(v);
    ASSERT_TRUE(n.is_ok());
    EXPECT_EQ(n.value(), usize(0));
    EXPECT_EQ(v.len(), usize(0));
    // Pins the exact growth: the vector started without capacity, one reservation made room for 32
    // bytes, and the reader's immediate end caused no second one.
    EXPECT_EQ(v.capacity(), usize(32));

    // Starts from a vector with content, because read_to_end appends: the count covers only new
    // bytes and "abc" must survive an empty read.
    Vec<u8> keep = Vec<u8>::from(b("abc"));
    ScriptedReader r2{Bytes()};
    EXPECT_EQ(r2.read_to_end(keep).unwrap(), usize(0));
    EXPECT_EQ(keep.as_slice(), b("abc"));
}

TEST(read_to_end, exact_reservation_probes_once_and_does_not_grow) {
    const Str data = "0123456789abcdefghij";
    ScriptedReader r(b(data));
    Vec<u8> v = Vec<u8>::with_capacity(data.len());
    usize cap = v.capacity();
    // The call count below holds only if the vector has no spare room after the 20 bytes. With a
    // rounded-up capacity the end could be seen without any probe.
    ASSERT_EQ(cap, data.len());
    EXPECT_EQ(r.read_to_end(v).unwrap(), data.len());
    EXPECT_EQ(v.capacity(), cap);
    EXPECT_EQ(v.as_slice(), b(data));
    // One read filled the vector, one 32-byte probe saw the end.
    EXPECT_EQ(r.calls(), usize(2));
    // With 20 bytes of data the expression gives 32: the vector offered 20 bytes, the probe
    // offered 32, and the larger of the two requests is what the reader recorded.
    EXPECT_EQ(r.largest_request, data.len() > 32 ? data.len() : usize(32));
}

TEST(read_to_end, probe_data_is_kept_and_reading_goes_on) {
    u8 big[300];
    // The value is the index modulo 256, so byte 255 is 255 and byte 256 is 0 again. Lost,
    // repeated or shifted bytes would therefore show in the comparison.
    for (usize i = 0; i < sizeof big; ++i) big[i] = u8(i);
    ScriptedReader r(Bytes(big, sizeof big));
    // Room for 10 of the 300 bytes: the first read fills the vector, and the probe that follows
    // finds data instead of the end. Those probed bytes have already left the reader, so they must
    // be appended before the vector grows and reading continues.
    Vec<u8> v = Vec<u8>::with_capacity(10);
    EXPECT_EQ(r.read_to_end(v).unwrap(), sizeof big);
    EXPECT_EQ(v.as_slice(), Bytes(big, sizeof big));
}

TEST(read_to_end, interrupts_and_short_reads_are_retried_errors_end_it) {
    // The reads deliver 3, then 1, then the remaining 7 bytes, 11 in all. The two interrupts
    // between them must neither end the loop nor add to the count.
    const Step steps[] = {Step::interrupt(), Step::short_(3), Step::interrupt(), Step::short_(1), Step::normal()};
    ScriptedReader r(b("hello world"), steps);
    Vec<u8> v;
    EXPECT_EQ(r.read_to_end(v).unwrap(), usize(11));
    EXPECT_EQ(v.as_slice(), b("hello world"));

    const Step fail[] = {Step::short_(4), Step::fail(EIO)};
    ScriptedReader r2(b("hello world"), fail);
    Vec<u8> w;
    auto e = r2.read_to_end(w);
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.error().raw_os_error(), Option<i32>(EIO));
    // What was read before the error stays appended.
    EXPECT_EQ(w.as_slice(), b("hell"));
}

// The vector begins empty and must grow to 20000 bytes. Each of those rounds has to hand its spare
// memory to read_buf, since one plain read would raise `plain_reads`.
TEST(read_to_end, native_read_buf_is_never_zeroed_or_read_plainly) {
    NativeReader r(20000);
    Vec<u8> v;
    EXPECT_EQ(r.read_to_end(v).unwrap(), usize(20000));
    EXPECT_EQ(r.plain_reads, usize(0));
    EXPECT_EQ(v.len(), usize(20000));
}

TEST(read_to_string, invalid_utf8_leaves_the_string_unchanged) {
    // 0xFF cannot occur anywhere in UTF-8, while the two bytes before it are valid. The guard is
    // all or nothing: "ab" must not be appended to "old" either.
    const u8 bad[] = {'a', 'b', 0xFF};
    io::SliceReader r(Bytes(bad, 3));
    String s = String::from("old");
    auto e = r.read_to_string(s);
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(kind_of(e), ErrorKind::InvalidData);
    EXPECT_EQ(message_of(e), "stream did not contain valid UTF-8"_s);
    EXPECT_EQ(s.as_str(), "old"_s);

    // Through the default algorithm, too.
    ScriptedReader r2(Bytes(bad, 3));
    EXPECT_EQ(kind_of(r2.read_to_string(s)), ErrorKind::InvalidData);
    EXPECT_EQ(s.as_str(), "old"_s);
}

TEST(read_to_string, valid_text_before_an_error_is_kept_with_the_error) {
    // "é" takes two bytes, so the 5 bytes before the error are h, é, l and l. They end on a
    // character boundary, which is why the text can be kept.
    const Step steps[] = {Step::short_(5), Step::fail(EIO)};
    ScriptedReader r(b("héllo world"), steps);
    String s;
    auto e = r.read_to_string(s);
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.error().raw_os_error(), Option<i32>(EIO));
    EXPECT_EQ(s.as_str(), "héll"_s);

    // An error after half a character: the error comes back, the bytes go.
    const Step half[] = {Step::short_(2), Step::fail(EIO)};
    ScriptedReader r2(b("héllo"), half);
    String t;
    auto e2 = r2.read_to_string(t);
    // Two failures meet here, an incomplete character and EIO. The reader's error wins over
    // InvalidData, so the caller learns why the stream stopped.
    EXPECT_EQ(e2.error().raw_os_error(), Option<i32>(EIO));
    EXPECT_EQ(t.as_str(), ""_s);
}

TEST(read_exact, short_input_fails_and_keeps_what_came) {
    // Gives 2 bytes, an interrupt and 1 byte; past the end of the script the reader carries on
    // normally with the fourth byte. The next read finds the end with 6 of the 10 bytes still
    // missing.
    const Step steps[] = {Step::short_(2), Step::interrupt(), Step::short_(1)};
    ScriptedReader r(b("abcd"), steps);
    u8 buf[10] = {};
    auto e = r.read_exact(Slice<u8>(buf, 10));
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(kind_of(e), ErrorKind::UnexpectedEof);
    EXPECT_EQ(message_of(e), "failed to fill whole buffer"_s);
    EXPECT_EQ(Bytes(buf, 4), b("abcd"));

    // An empty buffer succeeds without reading.
    ScriptedReader r2(b("x"));
    EXPECT_TRUE(r2.read_exact(Slice<u8>()).is_ok());
    EXPECT_EQ(r2.calls(), usize(0));

    // Exactly enough, in pieces.
    const Step pieces[] = {Step::short_(1), Step::short_(1), Step::interrupt()};
    ScriptedReader r3(b("xyz"), pieces);
    u8 three[3];
    EXPECT_TRUE(r3.read_exact(Slice<u8>(three, 3)).is_ok());
    EXPECT_EQ(Bytes(three, 3), b("xyz"));

    const Step fail[] = {Step::short_(1), Step::fail(EIO)};
    ScriptedReader r4(b("xyz"), fail);
    // A real error is passed on as it is. UnexpectedEof is kept for input that ends too early.
    EXPECT_EQ(r4.read_exact(Slice<u8>(three, 3)).error().raw_os_error(), Option<i32>(EIO));
}

TEST(read_buf_exact, fills_or_fails_with_eof) {
    const Step steps[] = {Step::short_(2), Step::interrupt()};
    ScriptedReader r(b("abcdef"), steps);
    // One byte smaller than the input: the first call fills it with "abcde" from reads of 2 and 3
    // bytes, leaving "f" for the second call to run short on.
    u8 storage[5];
    io::BorrowedBuf buf(storage, 5, io::BorrowedBuf::Uninit);
    EXPECT_TRUE(r.read_buf_exact(buf.unfilled()).is_ok());
    EXPECT_EQ(buf.filled(), b("abcde"));
    // Empties the filled part so that unfilled() offers all 5 bytes again. Without it the second
    // call would have nothing to fill and could not reach the end of input.
    buf.clear();
    EXPECT_EQ(kind_of(r.read_buf_exact(buf.unfilled())), ErrorKind::UnexpectedEof);
    EXPECT_EQ(buf.filled(), b("f"));
}

TEST(buf_read, read_line_keeps_the_newline_and_lines_strip_crlf) {
    io::SliceReader r(b("a\r\nb"));
    String s;
    EXPECT_EQ(r.read_line(s).unwrap(), usize(3));
    EXPECT_EQ(s.as_str(), "a\r\n"_s);
    // read_line appends, so the string now holds both lines while the result counts only the one
    // new byte. Callers who want one line at a time clear the string first.
    EXPECT_EQ(r.read_line(s).unwrap(), usize(1));
    EXPECT_EQ(s.as_str(), "a\r\nb"_s);
    // Zero is the end mark of read_line. An empty line cannot be mistaken for it, because its
    // newline counts as one byte.
    EXPECT_EQ(r.read_line(s).unwrap(), usize(0));

    struct Case {
        Str input;
        Str joined;  // the lines joined by '|'
    } cases[] = {
        {"a\r\nb", "a|b"},
        {"a\nb\n", "a|b"},
        {"\n\n", "|"},
        {"x\r", "x\r"},       // a lone trailing CR stays
        {"x\r\r\n", "x\r"},   // only one CR goes with the newline
        {"", ""},
    };
    for (const Case& c : cases) {
        io::SliceReader lr(b(c.input));
        String joined;
        // A flag, not a check for an empty `joined`, decides on the separator: for "\n\n" the
        // first line is empty, yet the bar must still precede the second.
        bool first = true;
        for (auto& line : lr.lines()) {
            if (!first) joined.push_str("|");
            first = false;
            joined.push_str(line.value().as_str());
        }
        EXPECT_EQ(joined.as_str(), c.joined);
    }
}

TEST(buf_read, read_line_rejects_invalid_utf8_in_the_new_line) {
    // 0xC3 opens a two-byte character and needs a continuation byte, which '\n' is not. The
    // newline still ends the line, so the fault stays within that line.
    const u8 bytes[] = {'o', 'k', '\n', 0xC3, '\n', 'z'};
    io::SliceReader r(Bytes(bytes, sizeof bytes));
    String s;
    EXPECT_EQ(r.read_line(s).unwrap(), usize(3));
    auto e = r.read_line(s);
    EXPECT_EQ(kind_of(e), ErrorKind::InvalidData);
    // The good first line was already in the string. A failed call takes back only its own bytes,
    // not what earlier calls added.
    EXPECT_EQ(s.as_str(), "ok\n"_s);
    // The bad line was consumed; the next one reads normally.
    EXPECT_EQ(r.read_line(s).unwrap(), usize(1));
    EXPECT_EQ(s.as_str(), "ok\nz"_s);
}

// Adjacent delimiters give an empty piece, but the one at the end closes "y" and opens nothing:
// "x,,y," makes three pieces, not four.
TEST(buf_read, split_yields_pieces_without_the_delimiter) {
    io::SliceReader r(b("x,,y,"));
    Vec<Vec<u8>> parts;
    for (auto& p : r.split(u8(','))) parts.push(Vec<u8>::from(p.value().as_slice()));
    ASSERT_EQ(parts.len(), usize(3));
    EXPECT_EQ(parts.as_slice()[0].as_slice(), b("x"));
    EXPECT_EQ(parts.as_slice()[1].as_slice(), b(""));
    EXPECT_EQ(parts.as_slice()[2].as_slice(), b("y"));
}

TEST(buf_read, read_until_spans_refills_and_retries_interrupts) {
    // Small buffer, interrupted refills, short reads: the line crosses
    // several fills.
    const Step steps[] = {Step::short_(2), Step::interrupt(), Step::short_(3), Step::interrupt(), Step::normal()};
    // Traced through the 4-byte buffer, the fills are "ab", "cde" and "fgh;". The result 9
    // includes the delimiter, and "rest" is left for the next call.
    ScriptedReader inner(b("abcdefgh;rest"), steps);
    io::BufReader r(4, static_cast<ScriptedReader&>(inner));
    Vec<u8> v;
    EXPECT_EQ(r.read_until(u8(';'), v).unwrap(), usize(9));
    EXPECT_EQ(v.as_slice(), b("abcdefgh;"));
    v.clear();
    // At the end of input the last piece comes back without a delimiter. A caller tells the two
    // cases apart by looking at the last byte, not at the count.
    EXPECT_EQ(r.read_until(u8(';'), v).unwrap(), usize(4));
    EXPECT_EQ(v.as_slice(), b("rest"));

    // A real error ends it and is returned; what came before stays.
    const Step fail[] = {Step::short_(2), Step::fail(EIO)};
    ScriptedReader inner2(b("abcdef"), fail);
    io::BufReader r2(4, static_cast<ScriptedReader&>(inner2));
    Vec<u8> w;
    EXPECT_EQ(r2.read_until(u8(';'), w).error().raw_os_error(), Option<i32>(EIO));
    EXPECT_EQ(w.as_slice(), b("ab"));
}

TEST(lines, errors_are_items) {
    // Only the first fill fails. The iterator hands the error out as an item and does not close
    // itself, so later calls still give "a" and "b". A loop that must stop on errors has to do so
    // itself.
    const Step steps[] = {Step::fail(EIO)};
    ScriptedReader inner(b("a\nb"), steps);
    io::BufReader r(static_cast<ScriptedReader&>(inner));
    auto it = r.lines();
    auto first = it.next();
    ASSERT_TRUE(first.is_some());
    EXPECT_TRUE(first->is_err());
    EXPECT_EQ(it.next()->value().as_str(), "a"_s);
    EXPECT_EQ(it.next()->value().as_str(), "b"_s);
    EXPECT_TRUE(it.next().is_none());
}

TEST(write_all, zero_fails_at_once_and_byte_at_a_time_succeeds) {
    const Step zero[] = {Step::zero()};
    ScriptedWriter w(zero);
    auto e = w.write_all(b("abc"));
    EXPECT_EQ(kind_of(e), ErrorKind::WriteZero);
    EXPECT_EQ(message_of(e), "failed to write whole buffer"_s);
    // One call only: a writer that accepts nothing may do so for ever, so a zero result for a
    // non-empty buffer ends the loop instead of being retried like an interrupt.
    EXPECT_EQ(w.calls(), usize(1));

    const Step ones[] = {Step::short_(1), Step::short_(1), Step::short_(1), Step::short_(1)};
    ScriptedWriter w1(ones);
    EXPECT_TRUE(w1.write_all(b("abcd")).is_ok());
    EXPECT_EQ(w1.calls(), usize(4));
    EXPECT_EQ(w1.text(), "abcd"_s);

    // After an interrupt the same remaining bytes must be offered again. Here 2 bytes go out, two
    // interrupts follow, and the last call takes the other 4.
    const Step mixed[] = {Step::interrupt(), Step::short_(2), Step::interrupt(), Step::interrupt(), Step::normal()};
    ScriptedWriter w2(mixed);
    EXPECT_TRUE(w2.write_all(b("abcdef")).is_ok());
    EXPECT_EQ(w2.text(), "abcdef"_s);

    const Step fail[] = {Step::short_(2), Step::fail(ENOSPC)};
    ScriptedWriter w3(fail);
    auto e3 = w3.write_all(b("abcdef"));
    EXPECT_EQ(kind_of(e3), ErrorKind::StorageFull);
    // The two accepted bytes have left and cannot be taken back. The error itself does not say how
    // many were written, so callers cannot resume from it.
    EXPECT_EQ(w3.text(), "ab"_s);

    // Nothing to write: no call.
    ScriptedWriter w4;
    EXPECT_TRUE(w4.write_all(Bytes()).is_ok());
    EXPECT_EQ(w4.calls(), usize(0));
}

TEST(write_all_vectored, advances_through_short_writes) {
    const Step steps[] = {Step::short_(2), Step::interrupt(), Step::short_(3), Step::normal()};
    ScriptedWriter w(steps, true);
    // Passed as a mutable slice, because entries are trimmed as bytes go out. The empty one in the
    // middle must be stepped over without being taken for a writer that accepts nothing.
    io::IoSlice slices[] = {io::IoSlice(b("abc")), io::IoSlice(b("")), io::IoSlice(b("defg"))};
    EXPECT_TRUE(w.write_all_vectored(Slice<io::IoSlice>(slices, 3)).is_ok());
    EXPECT_EQ(w.text(), "abcdefg"_s);
    // Four scripted steps but three chunks: the interrupted call wrote nothing and left none.
    EXPECT_EQ(w.chunks.len(), usize(3));

    // All empty: nothing is written.
    ScriptedWriter w2({}, true);
    // With only empty slices a real call could return 0 and look like WriteZero. The empties are
    // therefore dropped before the first write.
    io::IoSlice empties[] = {io::IoSlice(b("")), io::IoSlice(b(""))};
    EXPECT_TRUE(w2.write_all_vectored(Slice<io::IoSlice>(empties, 2)).is_ok());
    EXPECT_EQ(w2.calls(), usize(0));

    // Earlier progress does not excuse a later zero: one byte goes out, the next call accepts
    // nothing, and the whole operation fails.
    const Step zero[] = {Step::short_(1), Step::zero()};
    ScriptedWriter w3(zero, true);
    io::IoSlice two[] = {io::IoSlice(b("ab")), io::IoSlice(b("cd"))};
    EXPECT_EQ(kind_of(w3.write_all_vectored(Slice<io::IoSlice>(two, 2))), ErrorKind::WriteZero);
}

TEST(io_slice, advance_slices) {
    u8 d1[3] = {1, 2, 3}, d3[4] = {4, 5, 6, 7};
    // Rebuilds all three entries before each case, since advancing changes the slice and can trim
    // an entry of the array itself.
    auto fresh = [&](io::IoSlice* s) {
        s[0] = io::IoSlice(Bytes(d1, 3));
        s[1] = io::IoSlice(Bytes());
        s[2] = io::IoSlice(Bytes(d3, 4));
        return Slice<io::IoSlice>(s, 3);
    };
    io::IoSlice a[3];
    Slice<io::IoSlice> s = fresh(a);
    // Three bytes use up the first entry exactly, and the empty second one goes with it. Were it
    // left in front, a writer would be offered zero bytes.
    io::IoSlice::advance_slices(s, 3);
    ASSERT_EQ(s.len(), usize(1));
    EXPECT_EQ(s[0].as_slice(), Bytes(d3, 4));

    s = fresh(a);
    // 5 bytes are 3 from the first entry, 0 from the second and 2 from the third, so the view now
    // begins at d3 + 2 with 2 bytes left.
    io::IoSlice::advance_slices(s, 5);
    ASSERT_EQ(s.len(), usize(1));
    EXPECT_EQ(s[0].as_slice(), Bytes(d3 + 2, 2));

    s = fresh(a);
    io::IoSlice::advance_slices(s, 7);
    EXPECT_EQ(s.len(), usize(0));

    s = fresh(a);
    // The three entries hold 3 + 0 + 4 = 7 bytes. Advancing by all 7 is allowed and leaves an
    // empty list, while 8 breaks the precondition and panics.
    EXPECT_PANIC(io::IoSlice::advance_slices(s, 8), "advancing io slices beyond their length");
    io::IoSlice one(Bytes(d1, 3));
    EXPECT_PANIC(one.advance(4), "advancing IoSlice beyond its length");

    u8 m[2] = {7, 8};
    io::IoSliceMut ms[] = {io::IoSliceMut(Slice<u8>(m, 2))};
    Slice<io::IoSliceMut> mss(ms, 1);
    io::IoSliceMut::advance_slices(mss, 1);
    EXPECT_EQ(render("{:?}"_f, mss[0]), "[8]"_s);
    // A new view of the same array still shows both bytes: advancing moved the start of the view,
    // not the data.
    EXPECT_EQ(render("{:?}"_f, io::IoSliceMut(Slice<u8>(m, 2))), "[7, 8]"_s);
}

namespace {
struct Failing {};
}  // namespace
template <>
struct quor::core::fmt::Display<Failing> {
    // Fails without touching the formatter, so the error has no failed write behind it. The test
    // below needs this to tell the two sources of error apart.
    static Result fmt(const Failing&, Formatter&) { return Err(Error{}); }
};

TEST(write_fmt, keeps_the_writers_error) {
    // The formatter's own error carries no cause, so the writer's error must be remembered while
    // formatting runs and returned in its place. Here the first piece goes out and a later one
    // meets EPIPE.
    const Step fail[] = {Step::normal(), Step::fail(EPIPE)};
    ScriptedWriter w(fail);
    auto e = io::write(w, "{} and {}"_f, 1, 2);
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(kind_of(e), ErrorKind::BrokenPipe);

    ScriptedWriter w2;
    // No write failed, so there is no stored error to return and the generic "formatter error" is
    // reported.
    auto e2 = io::write(w2, "x{}"_f, Failing{});
    EXPECT_EQ(kind_of(e2), ErrorKind::Uncategorized);
    EXPECT_EQ(message_of(e2), "formatter error"_s);

    // Pieces of formatted text go through the same retry rules as write_all: after the interrupt
    // and a one-byte write, nothing of "12- ab\n" may be lost or doubled.
    const Step interrupted[] = {Step::interrupt(), Step::short_(1)};
    ScriptedWriter w3(interrupted);
    EXPECT_TRUE(io::writeln(w3, "{}-{:>3}"_f, 12, "ab").is_ok());
    EXPECT_EQ(w3.text(), "12- ab\n"_s);
}

TEST(adapters, bytes_retries_interrupts_and_yields_errors) {
    // The failing step stands between the two bytes. The error takes one place in the sequence and
    // loses no data, so 'b' follows it, and only the real end gives none.
    const Step steps[] = {Step::interrupt(), Step::normal(), Step::fail(EIO)};
    ScriptedReader r(b("ab"), steps);
    auto it = r.bytes();
    EXPECT_EQ(it.next()->value(), u8('a'));
    EXPECT_TRUE(it.next()->is_err());
    EXPECT_EQ(it.next()->value(), u8('b'));
    EXPECT_TRUE(it.next().is_none());
}

TEST(adapters, chain_switches_on_end_of_input) {
    io::SliceReader a(b("ab")), c(b("cd"));
    auto ch = a.chain(c);
    Vec<u8> v;
    EXPECT_EQ(ch.read_to_end(v).unwrap(), usize(4));
    EXPECT_EQ(v.as_slice(), b("abcd"));

    // A zero-length read of the first half does not end it.
    io::SliceReader x(b("x")), y(b("y"));
    io::Chain both(static_cast<io::SliceReader&>(x), static_cast<io::SliceReader&>(y));
    // An empty buffer gives 0 as well, the same value that marks the end. Chain must look at the
    // buffer length first, or it would skip the unread "x".
    EXPECT_EQ(both.read(Slice<u8>()).unwrap(), usize(0));
    EXPECT_FALSE(both.done_first());
    String s;
    // Neither half holds a newline, so the line runs across the join and ends with the second
    // half: 2 bytes.
    EXPECT_EQ(both.read_line(s).unwrap(), usize(2));  // both halves are buffered readers
    EXPECT_EQ(s.as_str(), "xy"_s);
}

TEST(adapters, take_limits_every_read) {
    ScriptedReader r(b("0123456789"));
    auto t = r.take(4);
    u8 buf[8];
    EXPECT_EQ(t.read(Slice<u8>(buf, 8)).unwrap(), usize(4));
    // The limit shortens the request itself: of the 8 bytes offered, only 4 reach the inner
    // reader, so it cannot give out more than was allowed.
    EXPECT_EQ(r.largest_request, usize(4));
    EXPECT_EQ(t.limit(), u64(0));
    EXPECT_EQ(t.read(Slice<u8>(buf, 8)).unwrap(), usize(0));
    // With the limit at 0, Take answers by itself. The inner reader is not asked again, which
    // matters for one that would block.
    EXPECT_EQ(r.calls(), usize(1));

    // Through read_buf and read_to_end, over a buffered reader.
    io::SliceReader s(b("abcdefgh"));
    io::Take ts(static_cast<io::SliceReader&>(s), 5);
    Vec<u8> v;
    EXPECT_EQ(ts.read_to_end(v).unwrap(), usize(5));
    EXPECT_EQ(v.as_slice(), b("abcde"));
    // Whatever lies beyond the limit stays in the inner reader. The buffered data it exposes must
    // be cut to 5 bytes before any is consumed.
    EXPECT_EQ(s.remaining(), b("fgh"));

    // Claims one byte more than it was given. With a limit of 3 it reports 4, and subtracting that
    // from the unsigned limit would wrap to a huge value, hence the panic.
    struct Liar final : io::Read {
        io::Result<usize> read(Slice<u8> buf) override { return Ok(buf.len() + 1); }
    };
    EXPECT_PANIC(
        {
            Liar l;
            auto lt = l.take(3);
            u8 x[8];
            (void)lt.read(Slice<u8>(x, 8));
        },
        "number of read bytes exceeds limit");
}

TEST(copy, moves_everything_in_stack_buffer_chunks) {
    static u8 data[20000];
    for (usize i = 0; i < sizeof data; ++i) data[i] = u8(i * 7);
    // After the interrupt and the 100-byte read, full buffers follow: 100 + 8192 + 8192 + 3516 =
    // 20000. A short read must be written out with its own length, not that of the buffer.
    const Step steps[] = {Step::interrupt(), Step::short_(100)};
    ScriptedReader r(Bytes(data, sizeof data), steps);
    ScriptedWriter w;
    auto n = io::copy(r, w);
    EXPECT_EQ(n.value(), u64(sizeof data));
    EXPECT_EQ(w.out.as_slice(), Bytes(data, sizeof data));
    EXPECT_EQ(r.largest_request, usize(8192));
    for (const Vec<u8>& c : w.chunks) EXPECT_TRUE(c.len() <= 8192);

    // The data is larger than one 8192-byte buffer, so a second write happens, and its error comes
    // back unchanged.
    const Step fail[] = {Step::normal(), Step::fail(ENOSPC)};
    ScriptedReader r2(Bytes(data, sizeof data));
    ScriptedWriter w2(fail);
    EXPECT_EQ(kind_of(io::copy(r2, w2)), ErrorKind::StorageFull);
}

TEST(borrowed_buf, cursor_rules_and_debug) {
    u8 storage[8];
    io::BorrowedBuf buf(storage, 8, io::BorrowedBuf::Uninit);
    // Two marks divide the storage: filled never exceeds init, and init never exceeds the
    // capacity. Storage declared as Uninit starts with both at 0.
    EXPECT_EQ(render("{:?}"_f, buf), "BorrowedBuf { init: 0, filled: 0, capacity: 8 }"_s);
    io::BorrowedCursor c = buf.unfilled();
    c.append(b("abc"));
    EXPECT_EQ(c.written(), usize(3));
    // The cursor's capacity is what is left, 8 - 3 = 5, not the size of the storage.
    EXPECT_EQ(c.capacity(), usize(5));
    EXPECT_TRUE(io::write(c, "{}"_f, 42).is_ok());
    EXPECT_EQ(buf.filled(), b("abc42"));
    EXPECT_EQ(render("{:?}"_f, buf.unfilled()),
              "BorrowedCursor { buf: BorrowedBuf { init: 5, filled: 5, capacity: 8 }, start: 5 }"_s);
    // Zeroes the 3 bytes not yet known to be initialised and raises init to 8. The filled mark
    // stays where it was.
    Slice<u8> rest = buf.unfilled().ensure_init();
    EXPECT_EQ(rest.len(), usize(3));
    EXPECT_EQ(buf.init_len(), usize(8));
    buf.clear();
    EXPECT_EQ(buf.len(), usize(0));
    // Clearing gives up the content but remembers the initialised extent, so the same storage need
    // not be zeroed again.
    EXPECT_EQ(buf.init_len(), usize(8));
    EXPECT_PANIC(
        {
            u8 small[2];
            io::BorrowedBuf sb(small, 2, io::BorrowedBuf::Uninit);
            sb.unfilled().append(b("abc"));
        },
        "assertion failed: self.capacity() >= buf.len()");
}

TEST(cursor, reads_seeks_and_writes) {
    io::Cursor c(Vec<u8>::from(b("hello")));
    u8 two[2];
    EXPECT_EQ(c.read(Slice<u8>(two, 2)).unwrap(), usize(2));
    EXPECT_EQ(c.position(), u64(2));
    EXPECT_EQ(c.seek(io::SeekFrom::End(-1)).unwrap(), u64(4));
    // 4 + 3 = 7 lies beyond the 5 bytes, which is allowed: seeking alone does not change the
    // vector. Only a negative or overflowing target fails, and then the position stays put.
    EXPECT_EQ(c.seek(io::SeekFrom::Current(3)).unwrap(), u64(7));
    auto neg = c.seek(io::SeekFrom::Current(-8));
    EXPECT_EQ(kind_of(neg), ErrorKind::InvalidInput);
    EXPECT_EQ(message_of(neg), "invalid seek to a negative or overflowing position"_s);
    EXPECT_EQ(c.position(), u64(7));
    // Two below the largest u64, so adding 5 would overflow. The seek must notice that instead of
    // wrapping round to 3.
    c.set_position(u64(-2));
    EXPECT_EQ(kind_of(c.seek(io::SeekFrom::Current(5))), ErrorKind::InvalidInput);
    EXPECT_EQ(c.seek(io::SeekFrom::Start(7)).unwrap(), u64(7));
    // Past the end: zero padding up to the position.
    EXPECT_EQ(c.write(b("!!")).unwrap(), usize(2));
    EXPECT_EQ(c.get_ref().as_slice(), Bytes(reinterpret_cast<const u8*>("hello\0\0!!"), 9));
    // Within existing content a write replaces bytes instead of inserting them: "EL" lands on
    // positions 1 and 2, the length stays 9 and the position becomes 3.
    c.set_position(1);
    EXPECT_TRUE(c.write_all(b("EL")).is_ok());
    EXPECT_EQ(render("{:?}"_f, c), "Cursor { inner: [104, 69, 76, 108, 111, 0, 0, 33, 33], pos: 3 }"_s);
    String s;
    EXPECT_EQ(c.read_line(s).unwrap(), usize(6));
    EXPECT_EQ(c.read(Slice<u8>(two, 2)).unwrap(), usize(0));

    u8 fixed[4] = {};
    io::Cursor f(Slice<u8>(fixed, 4));
    // A fixed slice cannot grow, so 4 of the 6 bytes are taken and later writes return 0, which
    // write_all turns into WriteZero.
    EXPECT_EQ(f.write(b("abcdef")).unwrap(), usize(4));
    EXPECT_EQ(f.write(b("x")).unwrap(), usize(0));
    EXPECT_EQ(kind_of(f.write_all(b("x"))), ErrorKind::WriteZero);

    io::Cursor ro(b("line1\nline2"));
    usize n = 0;
    for (auto& line : ro.lines()) n += line.value().len();
    EXPECT_EQ(n, usize(10));
}

TEST(memory_streams, slices_and_vectors) {
    u8 out[3];
    io::SliceWriter sw(Slice<u8>(out, 3));
    EXPECT_EQ(sw.write(b("ab")).unwrap(), usize(2));
    // One byte of room is left, so "c" is stored before the failure. A failed write_all does not
    // undo its partial work.
    EXPECT_EQ(kind_of(sw.write_all(b("cd"))), ErrorKind::WriteZero);
    EXPECT_EQ(Bytes(out, 3), b("abc"));

    Vec<u8> v;
    io::VecWriter vw(v);
    io::IoSlice parts[] = {io::IoSlice(b("x")), io::IoSlice(b("yz"))};
    EXPECT_EQ(vw.write_vectored(Slice<const io::IoSlice>(parts, 2)).unwrap(), usize(3));
    EXPECT_TRUE(io::write(vw, "{}"_f, 7).is_ok());
    EXPECT_EQ(v.as_slice(), b("xyz7"));

    io::SliceReader r(b("abc"));
    u8 four[4] = {};
    EXPECT_EQ(kind_of(r.read_exact(Slice<u8>(four, 4))), ErrorKind::UnexpectedEof);
    EXPECT_EQ(Bytes(four, 3), b("abc"));
}

TEST(trivial_streams, empty_repeat_sink) {
    io::Empty e = io::empty();
    u8 buf[4] = {1, 1, 1, 1};
    EXPECT_EQ(e.read(Slice<u8>(buf, 4)).unwrap(), usize(0));
    EXPECT_TRUE(e.fill_buf().unwrap().is_empty());
    // There is only one position in an empty stream, so any seek succeeds with 0, even one that
    // would be negative elsewhere.
    EXPECT_EQ(e.seek(io::SeekFrom::End(-5)).unwrap(), u64(0));
    EXPECT_EQ(e.stream_position().unwrap(), u64(0));
    EXPECT_EQ(e.write(b("abc")).unwrap(), usize(3));

    io::Repeat r = io::repeat(u8('z'));
    u8 storage[6];
    io::BorrowedBuf bb(storage, 6, io::BorrowedBuf::Uninit);
    EXPECT_TRUE(r.read_buf(bb.unfilled()).is_ok());
    EXPECT_EQ(bb.len(), usize(6));
    EXPECT_EQ(bb.init_len(), usize(6));
    EXPECT_EQ(bb.filled(), b("zzzzzz"));
    // Repeat has no end, so read_to_end needs this limit in order to return.
    auto t = r.take(10);
    Vec<u8> v;
    EXPECT_EQ(t.read_to_end(v).unwrap(), usize(10));

    io::Sink s = io::sink();
    EXPECT_EQ(s.write(b("abcd")).unwrap(), usize(4));
    EXPECT_TRUE(s.flush().is_ok());

    EXPECT_EQ(render("{:?} {:?} {:?}"_f, e, r, s), "Empty { .. } Repeat { .. } Sink { .. }"_s);
    EXPECT_EQ(render("{:?}"_f, io::Take(io::repeat(1), 7)), "Take { inner: Repeat { .. }, limit: 7 }"_s);
    EXPECT_EQ(render("{:?}"_f, io::Chain(io::empty(), io::repeat(0))),
              "Chain { first: Empty { .. }, second: Repeat { .. }, done_first: false }"_s);
    EXPECT_EQ(render("{:?} {:?} {:?}"_f, io::SeekFrom::Start(3), io::SeekFrom::End(-2), io::SeekFrom::Current(0)),
              "Start(3) End(-2) Current(0)"_s);
}

TEST(dyn_use, streams_pass_as_interface_references) {
    auto drain = [](io::Read& r, io::Write& w) { return io::copy(r, w); };
    io::SliceReader r(b("dyn"));
    Vec<u8> v;
    io::VecWriter w(v);
    EXPECT_EQ(drain(r, w).unwrap(), u64(3));
    EXPECT_EQ(v.as_slice(), b("dyn"));
    // The earlier copy used up `r` itself, so the reference finds nothing more and `v` stays as it
    // is.
    io::Read& by_ref = r.by_ref();
    EXPECT_EQ(by_ref.read_to_end(v).unwrap(), usize(0));
}

namespace {

/// A reader without a native read_buf that records how much of each
/// offered region was already known to be initialised.
class InitProbe final : public io::Read {
   public:
    explicit InitProbe(usize total) : left_(total) {}
    io::Result<usize> read(Slice<u8> buf) override {
        usize n = buf.len() < left_ ? buf.len() : left_;
        if (n > 10) n = 10;
        __builtin_memset(buf.as_ptr(), 'p', n);
        left_ -= n;
        return Ok(n);
    }
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) override {
        // Recorded before the default read_buf runs, because that call initialises the rest of the
        // region and would hide what the caller had offered.
        seen.push(cursor.init_ref().len());
        return io::default_read_buf(*this, cursor);
    }
    Vec<usize> seen;

   private:
    usize left_;
};

}  // namespace

TEST(read_to_end, spare_capacity_is_zeroed_at_most_once) {
    InitProbe r(35);
    Vec<u8> v = Vec<u8>::with_capacity(100);
    EXPECT_EQ(r.read_to_end(v).unwrap(), usize(35));
    // Zeroed in the first round; later rounds reuse what it left.
    const usize expected[] = {0, 90, 80, 70, 65};
    EXPECT_EQ(r.seen.as_slice(), Slice<const usize>(expected, 5));
}

TEST(buf_reader, the_block_is_zeroed_at_most_once) {
    InitProbe inner(40);
    // Passed as a reference, since the test inspects `inner.seen` afterwards and needs the object
    // that was really read from.
    io::BufReader r(16, static_cast<InitProbe&>(inner));
    Vec<u8> line;
    EXPECT_EQ(r.read_until(u8('\n'), line).unwrap(), usize(40));
    // Four fills of 10 bytes and one that finds the end. Each refill starts again at the front of
    // the block, so all 16 bytes are offered, already initialised from the first time.
    const usize expected[] = {0, 16, 16, 16, 16};
    EXPECT_EQ(inner.seen.as_slice(), Slice<const usize>(expected, 5));
}

namespace {

/// A buffered reader over bytes whose fill_buf follows a script, handing
/// out at most `chunk` bytes at a time: drives the shared read_until loop.
class FlakyBufRead final : public io::BufRead {
   public:
    FlakyBufRead(Bytes data, usize chunk, Slice<const Step> steps) : data_(data), chunk_(chunk) {
        // Keeps only the pointer and length, so the caller's array of steps must outlive the
        // reader.
        script_.steps = steps.as_ptr();
        script_.len = steps.len();
    }
    // Reports the end at once, so a read_until built on read() would find nothing; the data can be
    // had only through fill_buf and consume.
    io::Result<usize> read(Slice<u8>) override { return Ok(usize(0)); }
    io::Result<Bytes> fill_buf() override {
        Step s = script_.next();
        if (s.kind == Step::Interrupt) return Err(io::Error::from(ErrorKind::Interrupted));
        if (s.kind == Step::Fail) return Err(io::Error::from_raw_os_error(int(s.n)));
        // Shows the front of the data without removing it, so the same bytes come back until
        // consume is called. Script steps other than an interrupt or failure all lead here, and an
        // empty slice marks the end.
        return Ok(data_.slice_to(data_.len() < chunk_ ? data_.len() : chunk_));
    }
    void consume(usize n) override { data_ = data_.slice_from(n); }

   private:
    Bytes data_;
    usize chunk_;
    Script script_;
};

}  // namespace

TEST(buf_read, the_shared_read_until_retries_interrupts_and_returns_errors) {
    const Step steps[] = {Step::interrupt(), Step::normal(), Step::interrupt(), Step::interrupt()};
    // The chunks are "abc", "def" and "g\nh". Only "g\n" of the last may be consumed, giving 8
    // bytes and leaving "hi" for the second call.
    FlakyBufRead r(b("abcdefg\nhi"), 3, steps);
    String s;
    EXPECT_EQ(r.read_line(s).unwrap(), usize(8));
    EXPECT_EQ(s.as_str(), "abcdefg\n"_s);
    Vec<u8> v;
    EXPECT_EQ(r.read_until(u8('\n'), v).unwrap(), usize(2));

    const Step fail[] = {Step::normal(), Step::fail(EIO)};
    FlakyBufRead r2(b("abcdefg\n"), 3, fail);
    String t;
    auto e = r2.read_line(t);
    EXPECT_EQ(e.error().raw_os_error(), Option<i32>(EIO));
    // The valid text read before the error stays.
    EXPECT_EQ(t.as_str(), "abc"_s);
}
