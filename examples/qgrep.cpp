// qgrep: prints the lines of files that hold a fixed string, searching the
// files on a pool of threads.
//
//   qgrep [-r] [-i] [-c|--count] [-j N] PATTERN [PATH...]
//
// -r searches directories recursively (symbolic links and special files
// met inside a tree are skipped, as grep -r does; without a PATH it searches
// "."), -i ignores case through Unicode lowercasing of the pattern and of
// the text, -c prints the number of matching lines per file, -j sets the
// number of searching threads (the processor count by default). With -r or
// several paths each line is "path:line". Without a PATH and without -r it
// reads standard input. The exit status is 0 when a line matched, 1 when
// none did, 2 after any error; an unreadable file is reported on standard
// error and the search goes on.
//
// Output is in a fixed order whatever the thread count: the order of the
// paths, and inside a directory its entries sorted by name (depth first).
// Every file is text: bytes that are not UTF-8 are printed as U+FFFD, and
// files with zero bytes are searched like any other.
#include <utility>

#include <quor/alloc/str.hpp>
#include <quor/alloc/sync.hpp>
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
using quor::std::ffi::OsString;
using quor::std::sync::Mutex;

// Every thread allocates per file and per line: the library's allocator
// keeps those on per-thread lists instead of one lock.
QUOR_GLOBAL_ALLOCATOR(quor::std::alloc::Fast);

namespace {

constexpr int MATCHED = 0;
constexpr int NO_MATCH = 1;
constexpr int TROUBLE = 2;
// Files travel to and from the pool in batches: one channel message and one
// wake-up of a thread per file would cost more than searching a small file.
// The first files go one by one, so that a few large files still spread over
// the threads.
constexpr usize BATCH = 32;
constexpr usize SINGLES_PER_THREAD = 4;

struct Options {
    String pattern;  // lowercased under -i
    bool recursive = false;
    bool ignore_case = false;
    bool count = false;
    bool with_filename = false;
    usize jobs = 0;  // 0: one per processor
    Vec<PathBuf> paths;
};

// One file to search; `seq` is its place in the output.
struct Job {
    u64 seq;
    PathBuf path;
};
using Jobs = Vec<Job>;

// What a file gave: its output text (lines or the count line), how many
// lines matched, or the error that stopped it.
struct Outcome {
    u64 seq;
    PathBuf path;
    String text;
    u64 matches = 0;
    Option<io::Error> error;
};
using Outcomes = Vec<Outcome>;

usize line_end(Bytes b, usize from) {
    auto nl = quor::core::slice::memchr::memchr('\n', b.slice(from, b.len()));
    return nl.is_some() ? from + *nl : b.len();
}

usize line_start(Bytes b, usize upto) {
    auto nl = quor::core::slice::memchr::memrchr('\n', b.slice(0, upto));
    return nl.is_some() ? *nl + 1 : 0;
}

// Counts the lines of `text` that hold `needle` in `hay` and, unless `out`
// is null, appends each as "label" + line + "\n". `hay` is `text` itself or,
// under -i, its lowercase form: lowercasing keeps every newline and changes
// nothing else's line, so line k of one is line k of the other, though their
// byte offsets differ.
u64 scan(Str text, Str hay, bool folded, Str needle, Str label, String* out) {
    const Bytes tb = text.as_bytes();
    const Bytes hb = hay.as_bytes();
    u64 count = 0;
    usize h = 0;  // start of the current line in hay
    usize t = 0;  // start of the same line in text
    while (h < hb.len()) {
        auto found = hay.slice_from(h).find(needle);
        if (found.is_none()) break;
        const usize m = h + *found;
        if (folded) {
            for (usize e = line_end(hb, h); e < m; e = line_end(hb, h)) {
                h = e + 1;
                t = line_end(tb, t) + 1;
            }
        } else {
            h = t = line_start(hb, m);
        }
        const usize e = line_end(tb, t);
        ++count;
        if (out != nullptr) {
            out->push_str(label);
            out->push_str(text.slice(t, e));
            out->push('\n');
        }
        h = folded ? line_end(hb, h) + 1 : e + 1;
        t = e + 1;
    }
    return count;
}

// Reads the whole of `path` (standard input when it is None) into `buf`.
io::Result<Unit> read_into(Option<Path> path, Vec<u8>& buf) {
    buf.clear();
    if (path.is_none()) {
        QUOR_TRY(io::stdin().lock().read_to_end(buf));
        return Ok();
    }
    fs::File file = QUOR_TRY(fs::File::open(*path));
    QUOR_TRY(file.read_to_end(buf));
    return Ok();
}

// Searches one file; `buf` is the thread's read buffer, kept from file to
// file so that reading needs no fresh memory.
void search(const Options& opt, Outcome& o, bool is_stdin, Vec<u8>& buf) {
    io::Result<Unit> read = read_into(is_stdin ? Option<Path>() : Option<Path>(Path(o.path)), buf);
    if (read.is_err()) {
        o.error = Some(std::move(read).unwrap_err());
        return;
    }
    const auto text = String::from_utf8_lossy(buf.as_slice());
    const String lowered = opt.ignore_case ? quor::alloc::str::to_lowercase(text.as_str()) : String();
    const Str hay = opt.ignore_case ? lowered.as_str() : text.as_str();
    const String label = opt.with_filename ? format("{}:"_f, o.path.display()) : String();
    String* lines = opt.count ? nullptr : &o.text;
    o.matches = scan(text.as_str(), hay, opt.ignore_case, opt.pattern.as_str(), label.as_str(), lines);
    if (opt.count) o.text = format("{}{}\n"_f, label.as_str(), o.matches);
}

// Walks the command-line paths on its own thread, handing each file to the
// pool and each failure straight to the printer, numbered in output order.
class Walker {
   public:
    Walker(const Options& opt, mpsc::Sender<Jobs> jobs, mpsc::Sender<Outcomes> done)
        : opt_(opt), jobs_(std::move(jobs)), done_(std::move(done)) {}

    void run() {
        walk_paths();
        flush();
    }

   private:
    struct Entry {
        OsString name;
        fs::FileType type;
    };

    void walk_paths() {
        if (opt_.paths.is_empty()) return walk_dir(PathBuf("."), true);
        for (const PathBuf& p : opt_.paths) {
            if (stopped_) return;
            if (opt_.recursive) {
                // Links named on the command line are followed.
                auto meta = fs::metadata(p);
                if (meta.is_ok() && meta.value().is_dir()) {
                    walk_dir(p.clone(), false);
                    continue;
                }
            }
            send_job(p.clone());
        }
    }

    void send_job(PathBuf path) {
        batch_.push(Job{next_++, std::move(path)});
        if (batch_.len() == (next_ <= SINGLES_PER_THREAD * opt_.jobs ? 1 : BATCH)) flush();
    }
    // A failed send means the printer has stopped: the walk ends.
    void flush() {
        if (batch_.is_empty()) return;
        stopped_ = stopped_ || jobs_.send(std::move(batch_)).is_err();
        batch_ = Jobs();
    }

    void fail(PathBuf path, io::Error e) {
        Outcomes one;
        one.push(Outcome{next_++, std::move(path), String(), 0, Some(std::move(e))});
        stopped_ = stopped_ || done_.send(std::move(one)).is_err();
    }

    // `implicit` is the "." searched when no path is given: its entries are
    // shown without a "./" prefix.
    void walk_dir(PathBuf dir, bool implicit) {
        auto listing = fs::read_dir(dir);
        if (listing.is_err()) return fail(std::move(dir), std::move(listing).unwrap_err());
        Vec<Entry> entries;
        for (auto& item : listing.value()) {
            if (item.is_err()) return fail(std::move(dir), std::move(item).unwrap_err());
            fs::DirEntry e = std::move(item).unwrap();
            auto type = e.file_type();
            if (type.is_err()) {
                fail(e.path(), std::move(type).unwrap_err());
                continue;
            }
            entries.push(Entry{e.file_name(), type.value()});
        }
        entries.sort_by([](const Entry& a, const Entry& b) { return a.name.as_os_str() <=> b.name.as_os_str(); });
        for (Entry& e : entries) {
            if (stopped_) return;
            PathBuf child = implicit ? PathBuf(std::move(e.name)) : dir.join(Path(e.name));
            if (e.type.is_dir()) {
                walk_dir(std::move(child), false);
            } else if (e.type.is_file()) {
                send_job(std::move(child));
            }
        }
    }

    const Options& opt_;
    mpsc::Sender<Jobs> jobs_;
    mpsc::Sender<Outcomes> done_;
    Jobs batch_;
    u64 next_ = 0;
    bool stopped_ = false;
};

Option<Options> parse_args() {
    Options opt;
    Vec<OsString> args;
    for (OsString& a : env::args_os()) args.push(std::move(a));
    bool pattern_seen = false;
    bool options_done = false;
    for (usize i = 1; i < args.len(); ++i) {
        const Bytes a = args[i].as_bytes();
        const bool is_flag = !options_done && a.len() > 1 && a[0] == '-';
        if (is_flag && Str::from_utf8_unchecked(a) == "--") {
            options_done = true;
        } else if (is_flag && Str::from_utf8_unchecked(a) == "--count") {
            opt.count = true;
        } else if (is_flag && a[1] != '-') {
            for (usize k = 1; k < a.len(); ++k) {
                switch (a[k]) {
                    case 'r': opt.recursive = true; break;
                    case 'i': opt.ignore_case = true; break;
                    case 'c': opt.count = true; break;
                    case 'F': break;  // patterns are always fixed strings
                    case 'j': {
                        Str n = Str::from_utf8_unchecked(k + 1 < a.len() ? a.slice(k + 1, a.len()) : Bytes());
                        if (n.is_empty() && i + 1 < args.len()) n = Str::from_utf8_unchecked(args[++i].as_bytes());
                        auto parsed = n.parse<usize>();
                        if (parsed.is_err() || *parsed == 0) {
                            eprintln("qgrep: -j needs a positive thread count"_f);
                            return None;
                        }
                        opt.jobs = *parsed;
                        k = a.len();
                        break;
                    }
                    default:
                        eprintln("qgrep: unknown option -{}"_f, Char(a[k]));
                        return None;
                }
            }
        } else if (is_flag) {
            eprintln("qgrep: unknown option {}"_f, args[i].as_os_str().to_string_lossy().as_str());
            return None;
        } else if (!pattern_seen) {
            opt.pattern = String::from(args[i].as_os_str().to_string_lossy().as_str());
            pattern_seen = true;
        } else {
            opt.paths.push(PathBuf(std::move(args[i])));
        }
    }
    if (!pattern_seen) {
        eprintln("usage: qgrep [-r] [-i] [-c|--count] [-j N] PATTERN [PATH...]"_f);
        return None;
    }
    if (opt.pattern.as_str().contains('\n')) {
        eprintln("qgrep: a pattern may not hold a newline"_f);
        return None;
    }
    if (opt.ignore_case) opt.pattern = quor::alloc::str::to_lowercase(opt.pattern.as_str());
    opt.with_filename = opt.recursive || opt.paths.len() > 1;
    if (opt.jobs == 0) {
        auto n = thread::available_parallelism();
        opt.jobs = n.is_ok() ? n.value().get() : 1;
    }
    return Some(std::move(opt));
}

// Writes the outcomes in sequence order as they arrive; returns the exit
// status, or None once standard output is gone.
class Printer {
   public:
    explicit Printer(io::Write& out) : out_(out) {}

    bool take(Outcome o) {
        const u64 seq = o.seq;
        (void)waiting_.insert(seq, std::move(o));
        for (auto ready = waiting_.remove(next_); ready.is_some(); ready = waiting_.remove(next_)) {
            ++next_;
            if (!emit(*ready)) return false;
        }
        return true;
    }
    int status() const { return trouble_ ? TROUBLE : matched_ ? MATCHED : NO_MATCH; }

   private:
    bool emit(const Outcome& o) {
        if (o.error.is_some()) {
            eprintln("qgrep: {}: {}"_f, o.path.display(), *o.error);
            trouble_ = true;
            return true;
        }
        matched_ = matched_ || o.matches > 0;
        auto w = out_.write_all(o.text.as_bytes());
        if (w.is_ok()) return true;
        if (w.error().kind() != io::ErrorKind::BrokenPipe) eprintln("qgrep: write error: {}"_f, w.error());
        trouble_ = true;
        return false;
    }

    io::Write& out_;
    BTreeMap<u64, Outcome> waiting_;  // outcomes that came before their turn
    u64 next_ = 0;
    bool matched_ = false;
    bool trouble_ = false;
};

int run(const Options& opt, io::Write& out) {
    Printer printer(out);
    if (opt.paths.is_empty() && !opt.recursive) {
        Outcome o{0, PathBuf("(standard input)"), String(), 0, None};
        Vec<u8> buf;
        search(opt, o, true, buf);
        printer.take(std::move(o));
        return printer.status();
    }

    auto [job_tx, job_rx] = mpsc::channel<Jobs>();
    auto [done_tx, done_rx] = mpsc::channel<Outcomes>();
    // The workers share the one receiving end; whoever holds the lock waits
    // for the next batch.
    auto queue = Arc<Mutex<mpsc::Receiver<Jobs>>>::emplace(std::move(job_rx));
    // The threads borrow `opt`: every one is joined before this returns.
    Vec<thread::JoinHandle<Unit>> threads;
    for (usize w = 0; w < opt.jobs; ++w) {
        threads.push(thread::spawn([&opt, queue = queue.clone(), done = done_tx.clone()]() mutable {
            Vec<u8> buf;
            for (;;) {
                auto batch = queue->lock().unwrap()->recv();
                if (batch.is_err()) return;  // the walk is over
                Outcomes found;
                for (Job& j : batch.value()) {
                    found.push(Outcome{j.seq, std::move(j.path), String(), 0, None});
                    search(opt, found[found.len() - 1], false, buf);
                }
                if (done.send(std::move(found)).is_err()) return;  // the printer has stopped
            }
        }));
    }
    threads.push(thread::spawn([&opt, jobs = std::move(job_tx), done = done_tx.clone()]() mutable {
        Walker(opt, std::move(jobs), std::move(done)).run();
    }));
    { auto ours = std::move(done_tx); }  // the loop below ends with the last worker

    {
        // Dropping the receiver at the end of this block tells the threads
        // to stop when the printer stopped early.
        mpsc::Receiver<Outcomes> done = std::move(done_rx);
        bool printing = true;
        for (Outcomes& batch : done.iter()) {
            for (Outcome& o : batch) {
                printing = printing && printer.take(std::move(o));
            }
            if (!printing) break;
        }
    }
    for (auto& t : threads) (void)std::move(t).join();
    return printer.status();
}

int qgrep_main() {
    Option<Options> opt = parse_args();
    if (opt.is_none()) return TROUBLE;
    // Standard output, held for the run, behind a large buffer: the lines go
    // out in blocks rather than one write per line.
    io::StdoutLock stdout_lock = io::stdout().lock();
    int status;
    {
        io::BufWriter<io::StdoutLock&> out(64 * 1024, stdout_lock);
        status = run(*opt, out);
        auto flushed = out.flush();
        if (flushed.is_err() && status != TROUBLE) {
            if (flushed.error().kind() != io::ErrorKind::BrokenPipe) eprintln("qgrep: write error: {}"_f, flushed.error());
            status = TROUBLE;
        }
    }
    return status;
}

}  // namespace

QUOR_MAIN(qgrep_main)
