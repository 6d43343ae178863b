// qhash: prints a SipHash-2-4 digest of every file under the given paths,
// hashing on a pool of threads.
//
//   qhash [-j N] PATH...
//
// A directory stands for every regular file below it (symbolic links and
// special files met inside a tree are skipped; a link named on the command
// line is followed). Each line is "hex  path": the 64-bit digest as sixteen
// hexadecimal digits, two spaces, the path (through lossy UTF-8), sorted by
// the path's bytes, so the output is the same whatever the thread count.
// The keys are fixed, so a digest is the same on every run and machine; it
// detects changes, not tampering by someone who knows the keys. A file that
// cannot be read is reported on standard error and the others are still
// hashed; the exit status is then 1. -j sets the number of hashing threads
// (the processor count by default); -j1 hashes on the main thread alone.
#include <utility>

#include <quor/alloc/sync.hpp>
#include <quor/core/hash/sip.hpp>
#include <quor/prelude.hpp>
#include <quor/std/alloc.hpp>
#include <quor/std/alloc/fast.hpp>
#include <quor/std/env.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io.hpp>
#include <quor/std/sync/mpsc.hpp>
#include <quor/std/sync/mutex.hpp>
#include <quor/std/thread.hpp>

using namespace quor::prelude;
using quor::Path;
using quor::PathBuf;
namespace env = quor::std::env;
namespace fs = quor::std::fs;
namespace io = quor::std::io;
namespace mpsc = quor::std::sync::mpsc;
namespace thread = quor::std::thread;
using quor::alloc::sync::Arc;
using quor::core::hash::SipHasher24;
using quor::std::ffi::OsString;
using quor::std::sync::Mutex;

// Every thread allocates a read buffer per file: the library's allocator
// keeps those on per-thread lists instead of one lock.
QUOR_GLOBAL_ALLOCATOR(quor::std::alloc::Fast);

namespace {

// The key of SipHash's published test vectors: bytes 0 to 15.
constexpr u64 KEY0 = 0x0706050403020100;
constexpr u64 KEY1 = 0x0f0e0d0c0b0a0908;
// The largest block the fast allocator keeps on its per-thread lists.
constexpr usize READ_SIZE = 32 * 1024;
// Paths travel to and from the pool in batches: one channel message and one
// wake-up of a thread per file would cost more than hashing a small file.
// The first paths go one by one, so that a few large files still spread
// over the threads.
constexpr usize BATCH = 32;
constexpr usize SINGLES_PER_THREAD = 4;

struct Hashed {
    PathBuf path;
    io::Result<u64> digest;
};

io::Result<u64> hash_file(Path path) {
    fs::File file = QUOR_TRY(fs::File::open(path));
    io::BufReader<fs::File> reader(READ_SIZE, std::move(file));
    SipHasher24 h = SipHasher24::new_with_keys(KEY0, KEY1);
    for (;;) {
        Bytes chunk = QUOR_TRY(reader.fill_buf());
        if (chunk.is_empty()) return Ok(h.finish());
        h.write(chunk);
        reader.consume(chunk.len());
    }
}

// Calls `file(path)` for every file the command-line path `root` stands
// for, and `fail(path, error)` for every directory that cannot be listed.
template <class OnFile, class OnError>
void walk(PathBuf root, bool top, OnFile& file, OnError& fail) {
    if (top) {
        auto meta = fs::metadata(root);
        if (meta.is_err() || !meta.value().is_dir()) return file(std::move(root));
    }
    auto listing = fs::read_dir(root);
    if (listing.is_err()) return fail(std::move(root), std::move(listing).unwrap_err());
    for (auto& item : listing.value()) {
        if (item.is_err()) return fail(std::move(root), std::move(item).unwrap_err());
        fs::DirEntry e = std::move(item).unwrap();
        auto type = e.file_type();
        if (type.is_err()) {
            fail(e.path(), std::move(type).unwrap_err());
        } else if (type.value().is_dir()) {
            walk(e.path(), false, file, fail);
        } else if (type.value().is_file()) {
            file(e.path());
        }
    }
}

Vec<Hashed> hash_all(const Vec<PathBuf>& roots, usize jobs) {
    Vec<Hashed> out;
    auto fail = [&out](PathBuf p, io::Error e) { out.push(Hashed{std::move(p), Err(std::move(e))}); };
    if (jobs == 1) {
        auto file = [&out](PathBuf p) {
            io::Result<u64> d = hash_file(p);
            out.push(Hashed{std::move(p), std::move(d)});
        };
        for (const PathBuf& r : roots) walk(r.clone(), true, file, fail);
        return out;
    }

    auto [path_tx, path_rx] = mpsc::channel<Vec<PathBuf>>();
    auto [done_tx, done_rx] = mpsc::channel<Vec<Hashed>>();
    // The workers share the one receiving end; whoever holds the lock waits
    // for the next batch.
    auto queue = Arc<Mutex<mpsc::Receiver<Vec<PathBuf>>>>::emplace(std::move(path_rx));
    for (usize w = 0; w < jobs; ++w) {
        thread::spawn([queue = queue.clone(), done = done_tx.clone()] {
            for (;;) {
                auto batch = queue->lock().unwrap()->recv();
                if (batch.is_err()) return;  // every path has been handed out
                Vec<Hashed> hashed;
                for (PathBuf& p : batch.value()) {
                    io::Result<u64> d = hash_file(p);
                    hashed.push(Hashed{std::move(p), std::move(d)});
                }
                if (done.send(std::move(hashed)).is_err()) return;
            }
        });
    }
    { auto ours = std::move(done_tx); }  // the collection ends with the last worker

    Vec<PathBuf> batch;
    usize walked = 0;
    auto file = [&](PathBuf p) {
        batch.push(std::move(p));
        if (batch.len() == (++walked <= SINGLES_PER_THREAD * jobs ? 1 : BATCH))
            (void)path_tx.send(std::exchange(batch, Vec<PathBuf>()));
    };
    for (const PathBuf& r : roots) walk(r.clone(), true, file, fail);
    if (!batch.is_empty()) (void)path_tx.send(std::move(batch));
    { auto done_walking = std::move(path_tx); }  // lets the workers finish

    for (Vec<Hashed>& hashed : done_rx.iter()) {
        for (Hashed& h : hashed) out.push(std::move(h));
    }
    return out;
}

Option<::std::pair<Vec<PathBuf>, usize>> parse_args() {
    Vec<OsString> args;
    for (OsString& a : env::args_os()) args.push(std::move(a));
    Vec<PathBuf> paths;
    usize jobs = 0;
    bool options_done = false;
    for (usize i = 1; i < args.len(); ++i) {
        const Bytes a = args[i].as_bytes();
        const Str text = Str::from_utf8_unchecked(a);  // compared with ASCII only
        if (options_done || a.len() < 2 || a[0] != '-') {
            paths.push(PathBuf(std::move(args[i])));
        } else if (text == "--") {
            options_done = true;
        } else if (text.starts_with("-j")) {
            Str n = text.slice_from(2);
            if (n.is_empty() && i + 1 < args.len()) n = Str::from_utf8_unchecked(args[++i].as_bytes());
            auto parsed = n.parse<usize>();
            if (parsed.is_err() || *parsed == 0) {
                eprintln("qhash: -j needs a positive thread count"_f);
                return None;
            }
            jobs = *parsed;
        } else {
            eprintln("qhash: unknown option {}"_f, args[i].as_os_str().to_string_lossy().as_str());
            return None;
        }
    }
    if (paths.is_empty()) {
        eprintln("usage: qhash [-j N] PATH..."_f);
        return None;
    }
    if (jobs == 0) {
        auto n = thread::available_parallelism();
        jobs = n.is_ok() ? n.value().get() : 1;
    }
    return Some(::std::pair(std::move(paths), jobs));
}

int qhash_main() {
    auto parsed = parse_args();
    if (parsed.is_none()) return 2;
    auto [paths, jobs] = std::move(parsed).unwrap();

    Vec<Hashed> results = hash_all(paths, jobs);
    results.sort_by([](const Hashed& a, const Hashed& b) { return a.path.as_os_str() <=> b.path.as_os_str(); });

    // Standard output, held for the run, behind a large buffer: the lines go
    // out in blocks rather than one write per line.
    io::StdoutLock stdout_lock = io::stdout().lock();
    int status = 0;
    {
        io::BufWriter<io::StdoutLock&> out(64 * 1024, stdout_lock);
        io::Result<Unit> written = Ok();
        for (const Hashed& h : results) {
            if (h.digest.is_err()) {
                eprintln("qhash: {}: {}"_f, h.path.display(), h.digest.error());
                status = 1;
            } else if (written.is_ok()) {
                written = io::write(out, "{:016x}  {}\n"_f, h.digest.value(), h.path.display());
            }
        }
        if (written.is_ok()) written = out.flush();
        if (written.is_err()) {
            if (written.error().kind() != io::ErrorKind::BrokenPipe) eprintln("qhash: write error: {}"_f, written.error());
            status = 1;
        }
    }
    return status;
}

}  // namespace

QUOR_MAIN(qhash_main)
