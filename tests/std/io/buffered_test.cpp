// BufReader, BufWriter and LineWriter: when they bypass the buffer, how
// flushing keeps written bytes written under errors and panics, and the
// exact call shapes of the line logic.
#include "scripted.hpp"

#include <errno.h>

#include <quor/std/panic.hpp>

using namespace quor;
using namespace quor::test;
namespace io = quor::std::io;
using io::ErrorKind;

namespace {

Str chunk(const ScriptedWriter& w, usize i) { return chunk_text(w.chunks.as_slice()[i]); }

}  // namespace

TEST(buf_writer, small_writes_buffer_and_large_ones_bypass) {
    ScriptedWriter w;
    {
        io::BufWriter bw(8, static_cast<ScriptedWriter&>(w));
        EXPECT_EQ(bw.write(b("abc")).unwrap(), usize(3));
        EXPECT_EQ(w.calls(), usize(0));
        EXPECT_EQ(bw.buffer(), b("abc"));
        // 8 bytes do not fit: the 3 are flushed, the 8 go straight.
        EXPECT_EQ(bw.write(b("01234567")).unwrap(), usize(8));
        ASSERT_EQ(w.chunks.len(), usize(2));
        EXPECT_EQ(chunk(w, 0), "abc"_s);
        EXPECT_EQ(chunk(w, 1), "01234567"_s);
        EXPECT_TRUE(bw.buffer().is_empty());
        EXPECT_EQ(render("{:?}"_f, io::BufWriter(8, io::sink())), "BufWriter { writer: Sink { .. }, buffer: 0/8 }"_s);
        // Exactly the capacity into an empty buffer is not "strictly less
        // than the spare capacity": it goes straight too.
        EXPECT_TRUE(bw.write_all(b("ABCDEFGH")).is_ok());
        EXPECT_EQ(w.chunks.len(), usize(3));
        EXPECT_TRUE(bw.write_all(b("tail")).is_ok());
        EXPECT_EQ(w.chunks.len(), usize(3));
    }
    // Dropping flushed the tail.
    EXPECT_EQ(w.text(), "abc01234567ABCDEFGHtail"_s);
}

TEST(buf_writer, flush_keeps_written_bytes_written) {
    const Step steps[] = {Step::short_(2), Step::interrupt(), Step::zero()};
    ScriptedWriter w(steps);
    io::BufWriter bw(16, static_cast<ScriptedWriter&>(w));
    EXPECT_TRUE(bw.write_all(b("abcdef")).is_ok());
    auto e = bw.flush();
    ASSERT_TRUE(e.is_err());
    EXPECT_EQ(e.error().kind(), ErrorKind::WriteZero);
    EXPECT_EQ(render("{}"_f, e.error()), "failed to write the buffered data"_s);
    // "ab" went out and left the buffer; the rest waits.
    EXPECT_EQ(w.text(), "ab"_s);
    EXPECT_EQ(bw.buffer(), b("cdef"));
    EXPECT_EQ(w.flushes, usize(0));
    EXPECT_TRUE(bw.flush().is_ok());
    EXPECT_EQ(w.text(), "abcdef"_s);
    EXPECT_EQ(w.flushes, usize(1));
}

TEST(buf_writer, a_failed_flush_inside_write_takes_nothing) {
    const Step steps[] = {Step::fail(EIO)};
    ScriptedWriter w(steps);
    io::BufWriter bw(4, static_cast<ScriptedWriter&>(w));
    EXPECT_EQ(bw.write(b("ab")).unwrap(), usize(2));
    auto e = bw.write(b("cdef"));
    EXPECT_EQ(e.error().raw_os_error(), Option<i32>(EIO));
    EXPECT_EQ(bw.buffer(), b("ab"));
    // The same data again, now that the writer works.
    EXPECT_EQ(bw.write(b("cdef")).unwrap(), usize(4));
    EXPECT_EQ(w.text(), "abcdef"_s);
}

TEST(buf_writer, a_panicking_writer_is_never_written_twice) {
    const Step steps[] = {Step::short_(3), Step::panic()};
    ScriptedWriter w(steps);
    alignas(io::BufWriter<ScriptedWriter&>) u8 storage[sizeof(io::BufWriter<ScriptedWriter&>)];
    auto* bw = new (storage) io::BufWriter<ScriptedWriter&>(8, w);
    EXPECT_TRUE(bw->write_all(b("abcdefg")).is_ok());
    auto caught = quor::std::panic::catch_unwind([&] { (void)bw->flush(); });
    EXPECT_TRUE(caught.is_err());
    EXPECT_EQ(w.text(), "abc"_s);
    // After the panic the drop writes nothing more; into_parts reports it.
    auto parts = static_cast<io::BufWriter<ScriptedWriter&>&&>(*bw).into_parts();
    bw->~BufWriter();
    ASSERT_TRUE(parts.buffer.is_err());
    EXPECT_EQ(render("{:?}"_f, parts.buffer.error()), "WriterPanicked { buffer: 4/8 }"_s);
    EXPECT_EQ(render("{}"_f, parts.buffer.error()),
              "BufWriter inner writer panicked, what data remains unwritten is not known"_s);
    EXPECT_EQ(w.calls(), usize(2));

    // A plain drop after the panic also leaves the writer alone.
    const Step again[] = {Step::panic()};
    ScriptedWriter w2(again);
    auto* bw2 = new (storage) io::BufWriter<ScriptedWriter&>(8, w2);
    EXPECT_TRUE(bw2->write_all(b("xy")).is_ok());
    EXPECT_TRUE(quor::std::panic::catch_unwind([&] { (void)bw2->flush(); }).is_err());
    bw2->~BufWriter();
    EXPECT_EQ(w2.calls(), usize(1));
}

TEST(buf_writer, into_inner_and_its_error) {
    io::BufWriter bw(8, ScriptedWriter());
    EXPECT_TRUE(bw.write_all(b("hi")).is_ok());
    ScriptedWriter back = static_cast<decltype(bw)&&>(bw).into_inner().unwrap();
    EXPECT_EQ(back.text(), "hi"_s);

    const Step steps[] = {Step::fail(ENOSPC)};
    io::BufWriter bw2(8, ScriptedWriter(steps));
    EXPECT_TRUE(bw2.write_all(b("data")).is_ok());
    auto r = static_cast<decltype(bw2)&&>(bw2).into_inner();
    ASSERT_TRUE(r.is_err());
    auto err = static_cast<decltype(r)&&>(r).unwrap_err();
    EXPECT_EQ(err.error().kind(), ErrorKind::StorageFull);
    EXPECT_TRUE(contains(render("{}"_f, err), "(os error 28)"_s));
    EXPECT_TRUE(contains(render("{:?}"_f, err), "IntoInnerError(Os {"_s));
    // The writer and its data stay usable.
    auto writer = static_cast<decltype(err)&&>(err).into_inner();
    EXPECT_EQ(writer.buffer(), b("data"));
    EXPECT_TRUE(writer.flush().is_ok());
    EXPECT_EQ(writer.get_ref().text(), "data"_s);

    const Step fail2[] = {Step::fail(EIO)};
    io::LineWriter lw(8, ScriptedWriter(fail2));
    EXPECT_TRUE(lw.write_all(b("z")).is_ok());
    io::Error as_error = static_cast<decltype(lw)&&>(lw).into_inner().unwrap_err();
    EXPECT_EQ(as_error.raw_os_error(), Option<i32>(EIO));

    ScriptedWriter parts_w;
    io::BufWriter bw4(8, static_cast<ScriptedWriter&>(parts_w));
    EXPECT_TRUE(bw4.write_all(b("kept")).is_ok());
    auto parts = static_cast<decltype(bw4)&&>(bw4).into_parts();
    EXPECT_EQ(parts.buffer.value().as_slice(), b("kept"));
    EXPECT_EQ(parts_w.calls(), usize(0));
}

TEST(buf_writer, vectored_writes) {
    io::IoSlice three[] = {io::IoSlice(b("ab")), io::IoSlice(b("")), io::IoSlice(b("cd"))};
    // A vectored writer: small totals are buffered whole.
    ScriptedWriter v({}, true);
    {
        io::BufWriter bw(8, static_cast<ScriptedWriter&>(v));
        EXPECT_TRUE(bw.is_write_vectored());
        EXPECT_EQ(bw.write_vectored(Slice<const io::IoSlice>(three, 3)).unwrap(), usize(4));
        EXPECT_EQ(v.calls(), usize(0));
        io::IoSlice big[] = {io::IoSlice(b("0123")), io::IoSlice(b("45678"))};
        EXPECT_EQ(bw.write_vectored(Slice<const io::IoSlice>(big, 2)).unwrap(), usize(9));
        // The 4 buffered went first, then the 9 in one vectored call.
        EXPECT_EQ(v.chunks.len(), usize(2));
        EXPECT_EQ(v.vectored_calls, usize(1));
    }
    EXPECT_EQ(v.text(), "abcd012345678"_s);

    // A plain writer: buffer slices while each fits.
    ScriptedWriter p;
    io::BufWriter bw(6, static_cast<ScriptedWriter&>(p));
    io::IoSlice parts[] = {io::IoSlice(b("")), io::IoSlice(b("abc")), io::IoSlice(b("de")), io::IoSlice(b("fgh"))};
    EXPECT_EQ(bw.write_vectored(Slice<const io::IoSlice>(parts, 4)).unwrap(), usize(5));
    EXPECT_EQ(bw.buffer(), b("abcde"));
    EXPECT_EQ(bw.write_vectored(Slice<const io::IoSlice>()).unwrap(), usize(0));
}

TEST(line_writer, partial_lines_wait_and_complete_lines_go_out_at_once) {
    ScriptedWriter w;
    io::LineWriter lw(static_cast<ScriptedWriter&>(w));
    EXPECT_EQ(lw.capacity(), usize(1024));
    EXPECT_EQ(lw.write(b("abc")).unwrap(), usize(3));
    EXPECT_EQ(w.calls(), usize(0));
    EXPECT_EQ(lw.write(b("def\nghi")).unwrap(), usize(7));
    ASSERT_EQ(w.chunks.len(), usize(2));
    EXPECT_EQ(chunk(w, 0), "abc"_s);
    EXPECT_EQ(chunk(w, 1), "def\n"_s);
    EXPECT_EQ(lw.buffer(), b("ghi"));

    ScriptedWriter w2;
    io::LineWriter lw2(static_cast<ScriptedWriter&>(w2));
    EXPECT_EQ(lw2.write(b("line\n")).unwrap(), usize(5));
    EXPECT_EQ(w2.chunks.len(), usize(1));
    EXPECT_TRUE(lw2.buffer().is_empty());
    EXPECT_EQ(lw2.write(b("x")).unwrap(), usize(1));
    EXPECT_EQ(w2.chunks.len(), usize(1));
    EXPECT_EQ(lw2.buffer(), b("x"));
}

TEST(line_writer, a_completed_line_in_the_buffer_goes_before_new_text) {
    // A partial write of the lines leaves their rest in the buffer ending
    // in a newline; the next write without a newline flushes it first.
    const Step steps[] = {Step::short_(2)};
    ScriptedWriter w(steps);
    io::LineWriter lw(16, static_cast<ScriptedWriter&>(w));
    EXPECT_EQ(lw.write(b("abcd\nxyz")).unwrap(), usize(5));  // "ab" written, "cd\n" buffered
    EXPECT_EQ(lw.buffer(), b("cd\n"));
    EXPECT_EQ(lw.write(b("more")).unwrap(), usize(4));
    EXPECT_EQ(chunk(w, 1), "cd\n"_s);
    EXPECT_EQ(lw.buffer(), b("more"));
}

TEST(line_writer, tail_choice_after_a_short_direct_write) {
    struct Case {
        usize capacity;
        usize accepted;  // by the one direct write
        Str input;
        usize returned;
        Str buffered;
    } cases[] = {
        // All lines written: the partial line is buffered.
        {8, 100, "ab\ncd", 5, "cd"},
        // Lines cut short, their rest fits: buffered without the partial line.
        {8, 1, "ab\ncd\nef", 6, "b\ncd\n"},
        // The rest does not fit: up to the last newline within the capacity.
        {4, 1, "abc\nd\nefgh\nij", 4, "bc\n"},
        // ... or the whole cut when it has none.
        {4, 1, "abcdefg\nh", 5, "bcde"},
    };
    for (const Case& c : cases) {
        const Step steps[] = {Step::short_(c.accepted)};
        ScriptedWriter w(steps);
        io::LineWriter lw(c.capacity, static_cast<ScriptedWriter&>(w));
        EXPECT_EQ(lw.write(b(c.input)).unwrap(), c.returned);
        EXPECT_EQ(Str::from_utf8_unchecked(lw.buffer()), c.buffered);
        EXPECT_EQ(w.calls(), usize(1));
    }
}

TEST(line_writer, errors_and_zero_writes_take_nothing) {
    const Step steps[] = {Step::normal(), Step::fail(EPIPE)};
    ScriptedWriter w(steps);
    io::LineWriter lw(16, static_cast<ScriptedWriter&>(w));
    EXPECT_EQ(lw.write(b("ab")).unwrap(), usize(2));
    auto e = lw.write(b("cd\n"));
    EXPECT_EQ(e.error().kind(), ErrorKind::BrokenPipe);
    // The flush went out, the lines did not, and nothing is buffered.
    EXPECT_EQ(w.text(), "ab"_s);
    EXPECT_TRUE(lw.buffer().is_empty());

    const Step zero[] = {Step::zero()};
    ScriptedWriter wz(zero);
    io::LineWriter lz(16, static_cast<ScriptedWriter&>(wz));
    EXPECT_EQ(lz.write(b("x\ny")).unwrap(), usize(0));
    EXPECT_TRUE(lz.buffer().is_empty());
}

TEST(line_writer, write_all_joins_waiting_text_with_the_lines) {
    ScriptedWriter w;
    {
        io::LineWriter lw(64, static_cast<ScriptedWriter&>(w));
        EXPECT_TRUE(lw.write_all(b("he")).is_ok());
        EXPECT_TRUE(lw.write_all(b("llo\nwor")).is_ok());
        ASSERT_EQ(w.chunks.len(), usize(1));
        EXPECT_EQ(chunk(w, 0), "hello\n"_s);
        EXPECT_EQ(lw.buffer(), b("wor"));
        EXPECT_TRUE(io::writeln(lw, "ld {}"_f, 1).is_ok());
        EXPECT_EQ(w.text(), "hello\nworld 1\n"_s);
        // Into an empty buffer, the lines go straight.
        EXPECT_TRUE(lw.write_all(b("a\nb\nc")).is_ok());
        EXPECT_EQ(chunk(w, w.chunks.len() - 1), "a\nb\n"_s);
        EXPECT_EQ(lw.buffer(), b("c"));
    }
    EXPECT_EQ(w.text(), "hello\nworld 1\na\nb\nc"_s);

    // Short writes and interrupts under write_all.
    const Step steps[] = {Step::short_(1), Step::interrupt(), Step::short_(2)};
    ScriptedWriter w2(steps);
    io::LineWriter lw2(4, static_cast<ScriptedWriter&>(w2));
    EXPECT_TRUE(lw2.write_all(b("abcdefgh\nxyz")).is_ok());
    EXPECT_EQ(w2.text(), "abcdefgh\n"_s);
    EXPECT_EQ(lw2.buffer(), b("xyz"));
}

TEST(line_writer, vectored_writes) {
    ScriptedWriter v({}, true);
    io::LineWriter lw(16, static_cast<ScriptedWriter&>(v));
    io::IoSlice s1[] = {io::IoSlice(b("ab")), io::IoSlice(b("c\nd")), io::IoSlice(b("")), io::IoSlice(b("ef"))};
    EXPECT_EQ(lw.write_vectored(Slice<const io::IoSlice>(s1, 4)).unwrap(), usize(7));
    EXPECT_EQ(v.vectored_calls, usize(1));
    EXPECT_EQ(v.text(), "abc\nd"_s);
    EXPECT_EQ(lw.buffer(), b("ef"));
    io::IoSlice s2[] = {io::IoSlice(b("gh"))};
    EXPECT_EQ(lw.write_vectored(Slice<const io::IoSlice>(s2, 1)).unwrap(), usize(2));
    EXPECT_EQ(lw.buffer(), b("efgh"));

    // A short vectored write of the lines buffers nothing.
    const Step steps[] = {Step::short_(2)};
    ScriptedWriter vs(steps, true);
    io::LineWriter lws(16, static_cast<ScriptedWriter&>(vs));
    io::IoSlice s3[] = {io::IoSlice(b("abc\n")), io::IoSlice(b("tail"))};
    EXPECT_EQ(lws.write_vectored(Slice<const io::IoSlice>(s3, 2)).unwrap(), usize(2));
    EXPECT_TRUE(lws.buffer().is_empty());

    // A plain writer: the first non-empty slice alone.
    ScriptedWriter p;
    io::LineWriter lp(16, static_cast<ScriptedWriter&>(p));
    io::IoSlice s4[] = {io::IoSlice(b("")), io::IoSlice(b("x\ny")), io::IoSlice(b("z"))};
    EXPECT_EQ(lp.write_vectored(Slice<const io::IoSlice>(s4, 3)).unwrap(), usize(3));
    EXPECT_EQ(p.text(), "x\n"_s);
    EXPECT_EQ(lp.buffer(), b("y"));
}

TEST(buf_reader, large_reads_into_an_empty_buffer_bypass_it) {
    static u8 data[20000];
    for (usize i = 0; i < sizeof data; ++i) data[i] = u8(i);
    ScriptedReader inner(Bytes(data, sizeof data));
    io::BufReader r(static_cast<ScriptedReader&>(inner));
    EXPECT_EQ(r.capacity(), usize(8192));
    static u8 out[10000];
    EXPECT_EQ(r.read(Slice<u8>(out, sizeof out)).unwrap(), usize(10000));
    EXPECT_EQ(inner.largest_request, usize(10000));
    EXPECT_EQ(inner.calls(), usize(1));
    // A small read fills the buffer; the next small ones come from it.
    u8 small[10];
    EXPECT_EQ(r.read(Slice<u8>(small, 10)).unwrap(), usize(10));
    EXPECT_EQ(r.buffer().len(), usize(8182));
    EXPECT_EQ(r.read(Slice<u8>(small, 10)).unwrap(), usize(10));
    EXPECT_TRUE(r.read_exact(Slice<u8>(small, 10)).is_ok());
    EXPECT_EQ(inner.calls(), usize(2));
    EXPECT_EQ(Bytes(small, 10), Bytes(data + 10020, 10));
    Vec<u8> rest;
    EXPECT_EQ(r.read_to_end(rest).unwrap(), sizeof data - 10030);
    EXPECT_EQ(rest.as_slice(), Bytes(data + 10030, sizeof data - 10030));
}

TEST(buf_reader, read_exact_across_the_buffer_and_errors) {
    const Step steps[] = {Step::short_(3), Step::interrupt(), Step::fail(EIO)};
    ScriptedReader inner(b("abcdefgh"), steps);
    io::BufReader r(4, static_cast<ScriptedReader&>(inner));
    u8 out[6];
    auto e = r.read_exact(Slice<u8>(out, 6));
    EXPECT_EQ(e.error().raw_os_error(), Option<i32>(EIO));
    // The buffer is empty after a failed fill; reading goes on afterwards.
    EXPECT_TRUE(r.buffer().is_empty());
    EXPECT_TRUE(r.read_exact(Slice<u8>(out, 5)).is_ok());
    EXPECT_EQ(Bytes(out, 5), b("defgh"));
}

TEST(buf_reader, read_to_string_checks_the_new_bytes_whole) {
    // The stream ends inside a character: InvalidData, string unchanged.
    const u8 bytes[] = {'x', 'y', 0xE2, 0x82};
    ScriptedReader inner(Bytes(bytes, 4));
    io::BufReader r(2, static_cast<ScriptedReader&>(inner));
    u8 one[1];
    EXPECT_TRUE(r.read_exact(Slice<u8>(one, 1)).is_ok());
    String s = String::from("keep");
    auto e = r.read_to_string(s);
    EXPECT_EQ(e.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(s.as_str(), "keep"_s);

    // Valid text lands whole, the buffered part included.
    ScriptedReader ok(b("héllo wörld"));
    io::BufReader r2(3, static_cast<ScriptedReader&>(ok));
    EXPECT_TRUE(r2.read_exact(Slice<u8>(one, 1)).is_ok());
    String t = String::from(">");
    EXPECT_EQ(r2.read_to_string(t).unwrap(), usize(12));
    EXPECT_EQ(t.as_str(), ">éllo wörld"_s);
    // Into an empty string, the same.
    ScriptedReader ok2(b("ünï"));
    io::BufReader r3(3, static_cast<ScriptedReader&>(ok2));
    String u;
    EXPECT_EQ(r3.read_to_string(u).unwrap(), usize(5));
    EXPECT_EQ(u.as_str(), "ünï"_s);
}

TEST(buf_reader, seeking_accounts_for_unread_bytes) {
    io::Cursor c(b("0123456789"));
    io::BufReader r(4, static_cast<io::Cursor<Bytes>&>(c));
    u8 one[1];
    EXPECT_TRUE(r.read_exact(Slice<u8>(one, 1)).is_ok());
    EXPECT_EQ(c.position(), u64(4));
    EXPECT_EQ(r.stream_position().unwrap(), u64(1));
    EXPECT_EQ(r.seek(io::SeekFrom::Current(2)).unwrap(), u64(3));
    EXPECT_TRUE(r.buffer().is_empty());
    EXPECT_TRUE(r.read_exact(Slice<u8>(one, 1)).is_ok());
    EXPECT_EQ(one[0], u8('3'));
    EXPECT_EQ(r.seek(io::SeekFrom::End(-1)).unwrap(), u64(9));
    // n − unread would overflow: two seeks, same place.
    EXPECT_TRUE(r.rewind().is_ok());
    EXPECT_TRUE(r.read_exact(Slice<u8>(one, 1)).is_ok());
    auto far = r.seek(io::SeekFrom::Current(i64(-0x7fffffffffffffff) - 1));
    EXPECT_EQ(far.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(c.position(), u64(1));
    EXPECT_EQ(render("{:?}"_f, r), "BufReader { reader: Cursor { inner: [48, 49, 50, 51, 52, 53, 54, 55, 56, 57], pos: 1 }, buffer: 0/4 }"_s);
}

TEST(buf_reader, lines_of_a_large_input_in_a_small_buffer) {
    Vec<u8> input;
    for (usize i = 0; i < 300; ++i) {
        for (usize j = 0; j < i % 23; ++j) input.push(u8('a' + j));
        input.push(u8('\n'));
    }
    const Step steps[] = {Step::short_(5), Step::interrupt(), Step::short_(1), Step::interrupt()};
    ScriptedReader inner(input.as_slice(), steps);
    io::BufReader r(7, static_cast<ScriptedReader&>(inner));
    usize count = 0, bytes = 0;
    for (auto& line : r.lines()) {
        ASSERT_TRUE(line.is_ok());
        EXPECT_EQ(line.value().len(), count % 23);
        bytes += line.value().len() + 1;
        ++count;
    }
    EXPECT_EQ(count, usize(300));
    EXPECT_EQ(bytes, input.len());
}

TEST(buf_reader, line_scans_agree_with_a_byte_loop_at_every_length) {
    // Lines of every length up to 300 in buffers of several sizes, with a
    // non-ASCII character or an invalid byte at chosen places: the vector
    // scans of the line reader must find what a byte loop finds.
    for (usize cap : {usize(7), usize(64), usize(8192)}) {
        for (usize len = 0; len <= 300; len += (len < 40 ? 1 : 13)) {
            Vec<u8> input;
            for (usize i = 0; i < len; ++i) input.push(u8('a' + i % 26));
            input.push(u8('\n'));
            input.extend_from_slice(b("next"));
            io::SliceReader src(input.as_slice());
            io::BufReader r(cap, static_cast<io::SliceReader&>(src));
            String s;
            EXPECT_EQ(r.read_line(s).unwrap(), len + 1);
            EXPECT_EQ(s.len(), len + 1);
            s.clear();
            EXPECT_EQ(r.read_line(s).unwrap(), usize(4));

            for (usize at : {usize(0), len / 2, len > 0 ? len - 1 : 0}) {
                if (len < 2) continue;
                // "é" at `at` is valid; a lone 0xC3 there is not.
                Vec<u8> good;
                Vec<u8> bad;
                for (usize i = 0; i < len; ++i) {
                    if (i == at) {
                        good.extend_from_slice(b("é"));
                        bad.push(0xC3);
                        bad.push(u8('x'));
                    } else {
                        good.push(u8('a'));
                        bad.push(u8('a'));
                    }
                }
                good.push(u8('\n'));
                bad.push(u8('\n'));
                io::SliceReader gs(good.as_slice());
                io::BufReader gr(cap, static_cast<io::SliceReader&>(gs));
                String t;
                EXPECT_EQ(gr.read_line(t).unwrap(), good.len());
                io::SliceReader bs(bad.as_slice());
                io::BufReader br(cap, static_cast<io::SliceReader&>(bs));
                String u = String::from("kept");
                EXPECT_EQ(br.read_line(u).error().kind(), ErrorKind::InvalidData);
                EXPECT_EQ(u.as_str(), "kept"_s);
            }
        }
    }
}

TEST(buf_reader, read_buf_and_vectored_reads_follow_the_bypass_rule) {
    static u8 data[100];
    for (usize i = 0; i < sizeof data; ++i) data[i] = u8(i);
    ScriptedReader inner(Bytes(data, sizeof data));
    io::BufReader r(16, static_cast<ScriptedReader&>(inner));
    // A cursor of at least the capacity, buffer empty: straight through.
    u8 big[40];
    io::BorrowedBuf bb(big, sizeof big, io::BorrowedBuf::Uninit);
    EXPECT_TRUE(r.read_buf(bb.unfilled()).is_ok());
    EXPECT_EQ(bb.len(), usize(40));
    EXPECT_EQ(inner.largest_request, usize(40));
    // A small cursor goes through the buffer.
    u8 small[4];
    io::BorrowedBuf sb(small, sizeof small, io::BorrowedBuf::Uninit);
    EXPECT_TRUE(r.read_buf(sb.unfilled()).is_ok());
    EXPECT_EQ(sb.filled(), Bytes(data + 40, 4));
    EXPECT_EQ(r.buffer().len(), usize(12));
    // Vectored: served from the buffer while it holds data.
    u8 a[5], c[20];
    io::IoSliceMut parts[] = {io::IoSliceMut(Slice<u8>(a, 5)), io::IoSliceMut(Slice<u8>(c, 20))};
    EXPECT_EQ(r.read_vectored(Slice<io::IoSliceMut>(parts, 2)).unwrap(), usize(12));
    EXPECT_EQ(Bytes(a, 5), Bytes(data + 44, 5));
    EXPECT_EQ(Bytes(c, 7), Bytes(data + 49, 7));
    // has_data_left refills; those 16 bytes are served before any bypass.
    EXPECT_TRUE(r.has_data_left().unwrap());
    EXPECT_EQ(r.read_vectored(Slice<io::IoSliceMut>(parts, 2)).unwrap(), usize(16));
    usize calls = inner.calls();
    // Straight to the reader, whose default vectored read fills the first
    // slice only.
    EXPECT_EQ(r.read_vectored(Slice<io::IoSliceMut>(parts, 2)).unwrap(), usize(5));
    EXPECT_EQ(Bytes(a, 5), Bytes(data + 72, 5));
    EXPECT_EQ(inner.calls(), calls + 1);
    EXPECT_TRUE(r.buffer().is_empty());
    Vec<u8> rest;
    EXPECT_EQ(r.read_to_end(rest).unwrap(), usize(23));
    EXPECT_FALSE(r.has_data_left().unwrap());
    auto it = static_cast<io::BufReader<ScriptedReader&>&&>(r).into_inner().remaining();
    EXPECT_TRUE(it.is_empty());
}

TEST(buf_reader, a_borrowed_vector_cursor_and_copy_through_buffers) {
    Vec<u8> backing;
    {
        io::Cursor c(backing);
        EXPECT_TRUE(c.write_all(b("shared")).is_ok());
    }
    EXPECT_EQ(backing.as_slice(), b("shared"));

    // copy() between buffered wrappers moves everything once.
    io::SliceReader src(b("one\ntwo\nthree\n"));
    io::BufReader in(4, static_cast<io::SliceReader&>(src));
    ScriptedWriter w;
    {
        io::LineWriter out(8, static_cast<ScriptedWriter&>(w));
        EXPECT_EQ(io::copy(in, out).unwrap(), u64(14));
    }
    EXPECT_EQ(w.text(), "one\ntwo\nthree\n"_s);
}
