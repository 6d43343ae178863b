// A static-file HTTP/1.1 server on TcpListener and one thread per
// connection: GET and HEAD, keep-alive (and pipelined requests), 404 for
// what is missing, 403 for any path that would leave the served root.
//
//   http_server [ROOT] [ADDRESS]     (defaults: "." and 127.0.0.1:8080)
//
// It prints "listening on http://ADDRESS/" once it accepts connections.
// A request path is percent-decoded and split into components; ".." is
// refused outright, and the file finally served is the canonical path
// (every link resolved), which must lie inside the canonical root, so no
// link inside the root can lead out of it.
// NOTE: a link changed between that check and the open could still
// redirect one request; serve trees that untrusted users cannot write.
// Files are read whole into memory: this serves small static sites.
#include <quor/prelude.hpp>
#include <quor/std/env.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/net.hpp>
#include <quor/std/thread.hpp>

using namespace quor::prelude;
namespace fs = quor::std::fs;
namespace io = quor::std::io;
namespace net = quor::std::net;
using quor::Path;
using quor::PathBuf;
using quor::Duration;

namespace {

constexpr usize MAX_HEAD = 16 * 1024;
constexpr u64 IDLE_SECONDS = 10;

Str reason_of(u16 status);

// An answer; its body is in the connection's body buffer.
struct Response {
    u16 status;
    Str reason;
    Str content_type;
};

// A short text answer: "404 Not Found\n".
Response plain(u16 status, Vec<u8>& body) {
    Str reason = reason_of(status);
    char digits[3] = {char('0' + status / 100), char('0' + status / 10 % 10), char('0' + status % 10)};
    body.clear();
    body.extend_from_slice(Bytes(reinterpret_cast<const u8*>(digits), 3));
    body.push(' ');
    body.extend_from_slice(reason.as_bytes());
    body.push('\n');
    return Response{status, reason, "text/plain; charset=utf-8"};
}

bool eq_ignore_case(Bytes a, Str b) {
    if (a.len() != b.len()) return false;
    for (usize i = 0; i < a.len(); i++) {
        u8 x = a[i], y = u8(b.as_ptr()[i]);
        if (x >= 'A' && x <= 'Z') x = u8(x + 32);
        if (y >= 'A' && y <= 'Z') y = u8(y + 32);
        if (x != y) return false;
    }
    return true;
}

Bytes trim(Bytes b) {
    usize s = 0, e = b.len();
    while (s < e && (b[s] == ' ' || b[s] == '\t')) s++;
    while (e > s && (b[e - 1] == ' ' || b[e - 1] == '\t')) e--;
    return b.slice(s, e);
}

Str content_type(Path p) {
    Option<quor::OsStr> ext = p.extension();
    if (!ext) return "application/octet-stream";
    Bytes e = ext->as_bytes();
    struct Kind {
        Str ext, type;
    } static constexpr KINDS[] = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"}, {"css", "text/css"},
        {"js", "text/javascript"},            {"json", "application/json"},
        {"png", "image/png"},                 {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
        {"svg", "image/svg+xml"},             {"wasm", "application/wasm"},
    };
    for (const Kind& k : KINDS)
        if (eq_ignore_case(e, k.ext)) return k.type;
    return "application/octet-stream";
}

int hex_value(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file a request target names under `root` (canonical), opened, or
// the status that answers it instead. `scratch` is reused between calls.
Result<fs::File, u16> resolve(const PathBuf& root, Bytes target, Vec<u8>& scratch, Str& type) {
    if (target.is_empty() || target[0] != '/') return Err(u16(400));
    usize end = 0;
    while (end < target.len() && target[end] != '?' && target[end] != '#') end++;
    // The root, then each decoded component; "." and empty ones are
    // dropped, ".." would climb out of the root and is refused, not resolved.
    scratch.clear();
    scratch.extend_from_slice(root.as_path().as_bytes());
    usize component = scratch.len();
    for (usize i = 0; i <= end; i++) {
        u8 c = i < end ? target[i] : u8('/');
        if (c == '%') {
            if (i + 2 >= end) return Err(u16(400));
            int hi = hex_value(target[i + 1]), lo = hex_value(target[i + 2]);
            if (hi < 0 || lo < 0) return Err(u16(400));
            c = u8(hi * 16 + lo);
            i += 2;
            if (c == 0) return Err(u16(400));
            if (c != '/') {
                scratch.push(c);
                continue;
            }
        }
        if (c != '/') {
            scratch.push(c);
            continue;
        }
        Bytes part = scratch.as_slice().slice(component, scratch.len());
        if (part.is_empty() || (part.len() == 1 && part[0] == '.')) {
            scratch.truncate(component);
        } else if (part.len() == 2 && part[0] == '.' && part[1] == '.') {
            return Err(u16(403));
        } else {
            scratch.insert(component, u8('/'));
            component = scratch.len();
        }
    }
    Path path(quor::OsStr::from_bytes(scratch.as_slice()));
    PathBuf index;
    for (int round = 0; round < 2; round++) {
        auto canon = fs::canonicalize(round == 0 ? path : index.as_path());
        if (canon.is_err()) return Err(canon.error().kind() == io::ErrorKind::PermissionDenied ? u16(403) : u16(404));
        PathBuf real = static_cast<decltype(canon)&&>(canon).unwrap();
        // Links are resolved: what is served must still be inside the root.
        if (!real.as_path().starts_with(root.as_path())) return Err(u16(403));
        auto file = fs::File::open(real);
        if (file.is_err()) return Err(u16(404));
        auto meta = file.value().metadata();
        if (meta.is_err()) return Err(u16(404));
        if (meta.value().is_file()) {
            type = content_type(real.as_path());
            return Ok(static_cast<decltype(file)&&>(file).unwrap());
        }
        if (!meta.value().is_dir() || round == 1) return Err(u16(404));
        index = real.join("index.html");
    }
    return Err(u16(404));
}

Str reason_of(u16 status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 505: return "HTTP Version Not Supported";
        default: return "Internal Server Error";
    }
}

struct Request {
    bool head = false;
    bool keep_alive = true;
    u64 content_length = 0;
    Response response;
};

// What one connection reuses from request to request.
struct Buffers {
    Vec<u8> path;
    Vec<u8> body;
};

// Parses one request head (without its final blank line) and prepares the
// answer, its body in `b.body`.
Request handle(const PathBuf& root, Bytes head, Buffers& b) {
    Request req{false, false, 0, plain(400, b.body)};
    usize line_end = 0;
    while (line_end < head.len() && head[line_end] != '\r') line_end++;
    Bytes line = head.slice(0, line_end);
    // METHOD SP TARGET SP VERSION
    usize sp1 = 0;
    while (sp1 < line.len() && line[sp1] != ' ') sp1++;
    usize sp2 = sp1 + 1;
    while (sp2 < line.len() && line[sp2] != ' ') sp2++;
    if (sp1 >= line.len() || sp2 >= line.len()) return req;
    Bytes method = line.slice(0, sp1), target = line.slice(sp1 + 1, sp2), version = line.slice(sp2 + 1, line.len());
    const bool v11 = version == Str("HTTP/1.1").as_bytes();
    const bool v10 = version == Str("HTTP/1.0").as_bytes();
    if (!v11 && !v10) {
        req.response = plain(505, b.body);
        return req;
    }
    req.keep_alive = v11;
    bool chunked = false;
    for (usize p = line_end + 2; p < head.len();) {
        usize e = p;
        while (e < head.len() && head[e] != '\r') e++;
        Bytes h = head.slice(p, e);
        p = e + 2;
        usize colon = 0;
        while (colon < h.len() && h[colon] != ':') colon++;
        if (colon == h.len()) return req;
        Bytes name = h.slice(0, colon), value = trim(h.slice(colon + 1, h.len()));
        if (eq_ignore_case(name, "connection")) {
            if (eq_ignore_case(value, "close")) req.keep_alive = false;
            if (eq_ignore_case(value, "keep-alive")) req.keep_alive = true;
        } else if (eq_ignore_case(name, "content-length")) {
            auto text = Str::from_utf8(value);
            if (text.is_err()) {
                req.keep_alive = false;
                return req;
            }
            auto len = text.value().parse<u64>();
            if (len.is_err()) {
                req.keep_alive = false;
                return req;
            }
            req.content_length = len.value();
        } else if (eq_ignore_case(name, "transfer-encoding")) {
            chunked = true;
        }
    }
    if (chunked) {  // a body of unknown length: answer and close
        req.keep_alive = false;
        req.response = plain(501, b.body);
        return req;
    }
    const bool get = method == Str("GET").as_bytes();
    req.head = method == Str("HEAD").as_bytes();
    if (!get && !req.head) {
        req.response = plain(501, b.body);
        return req;
    }
    Str type;
    auto file = resolve(root, target, b.path, type);
    if (file.is_err()) {
        req.response = plain(file.error(), b.body);
        return req;
    }
    const fs::File& f = file.value();
    auto meta = f.metadata();
    usize size = meta.is_ok() ? usize(meta.value().len()) : 0;
    b.body.clear();
    b.body.resize(size, 0);
    if (meta.is_err() || f.read_exact(b.body.as_mut_slice()).is_err()) {
        req.response = plain(404, b.body);
        return req;
    }
    req.response = Response{200, "OK", type};
    return req;
}

// A fixed buffer for the response head: no allocation per request.
class HeadText final : public quor::core::fmt::Write {
   public:
    quor::core::fmt::Result write_str(Str s) override {
        if (s.len() > sizeof buf_ - len_) return Err(quor::core::fmt::Error{});
        __builtin_memcpy(buf_ + len_, s.as_ptr(), s.len());
        len_ += s.len();
        return Ok();
    }
    Bytes bytes() const { return Bytes(buf_, len_); }

   private:
    u8 buf_[512];
    usize len_ = 0;
};

io::Result<Unit> send(net::TcpStream& s, const Request& req, const Vec<u8>& body) {
    const Response& r = req.response;
    usize len = body.len();
    Str conn = req.keep_alive ? Str("keep-alive") : Str("close");
    HeadText head;
    (void)quor::core::fmt::write(head, "HTTP/1.1 {} {}\r\nServer: quor\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: {}\r\n\r\n"_f,
                                 r.status, r.reason, r.content_type, len, conn);
    io::IoSlice parts[] = {head.bytes(), req.head ? Bytes() : body.as_slice()};
    Slice<io::IoSlice> rest(parts);
    return s.write_all_vectored(rest);
}

// Answers requests on one connection until the client closes it, asks to
// close, stays idle too long or breaks the protocol.
void serve(net::TcpStream s, const PathBuf& root) {
    (void)s.set_nodelay(true);
    (void)s.set_read_timeout(Duration::from_secs(IDLE_SECONDS));
    Buffers b;
    Vec<u8> buf = Vec<u8>::with_capacity(MAX_HEAD);
    buf.resize(MAX_HEAD, 0);
    usize have = 0;
    for (;;) {
        // One complete head: everything up to the first blank line.
        usize head_end = 0;
        for (;;) {
            bool found = false;
            for (usize i = 3; i < have; i++)
                if (buf[i - 3] == '\r' && buf[i - 2] == '\n' && buf[i - 1] == '\r' && buf[i] == '\n') {
                    head_end = i + 1;
                    found = true;
                    break;
                }
            if (found) break;
            if (have == MAX_HEAD) {
                Request too_big{false, false, 0, plain(431, b.body)};
                (void)send(s, too_big, b.body);
                return;
            }
            auto n = s.read(buf.as_mut_slice().slice(have, MAX_HEAD));
            if (n.is_err()) {
                if (n.error().kind() == io::ErrorKind::Interrupted) continue;
                return;  // idle time-out or a reset
            }
            if (n.value() == 0) return;
            have += n.value();
        }
        Request req = handle(root, buf.as_slice().slice(0, head_end - 4), b);
        // A body is read and dropped; what follows it stays for the next request.
        u64 body = req.content_length;
        usize take = body < u64(have - head_end) ? usize(body) : have - head_end;
        body -= take;
        usize consumed = head_end + take;
        __builtin_memmove(buf.as_mut_ptr(), buf.as_ptr() + consumed, have - consumed);
        have -= consumed;
        while (body > 0) {
            u8 sink[4096];
            auto n = s.read(Slice<u8>(sink, body < sizeof sink ? usize(body) : sizeof sink));
            if (n.is_err() || n.value() == 0) return;
            body -= n.value();
        }
        if (send(s, req, b.body).is_err() || !req.keep_alive) return;
    }
}

int run() {
    auto args = quor::std::env::args();
    (void)args.next();
    Option<String> root_arg = args.next();
    Option<String> addr_arg = args.next();
    PathBuf root_in = root_arg ? PathBuf(root_arg->as_str()) : PathBuf(".");
    auto root = fs::canonicalize(root_in);
    if (root.is_err()) {
        eprintln("http_server: {}: {}"_f, root_in.display(), root.error());
        return 2;
    }
    PathBuf served = static_cast<decltype(root)&&>(root).unwrap();
    Str addr = addr_arg ? addr_arg->as_str() : Str("127.0.0.1:8080");
    auto listener = net::TcpListener::bind(addr);
    if (listener.is_err()) {
        eprintln("http_server: cannot listen on {}: {}"_f, addr, listener.error());
        return 2;
    }
    net::TcpListener l = static_cast<decltype(listener)&&>(listener).unwrap();
    net::SocketAddr at = l.local_addr().unwrap();
    println("listening on http://{}/ serving {}"_f, at, served.display());
    for (;;) {
        auto conn = l.accept();
        if (conn.is_err()) continue;  // a connection that died before accept, or EMFILE
        auto [stream, peer] = static_cast<decltype(conn)&&>(conn).unwrap();
        (void)peer;
        auto worker = quor::std::thread::Builder::new_().spawn(
            [s = static_cast<net::TcpStream&&>(stream), r = served.clone()]() mutable {
                serve(static_cast<net::TcpStream&&>(s), r);
            });
        // Dropping the handle detaches the thread; when no thread can be
        // made the connection is closed (its stream went with the closure).
        (void)worker;
    }
}

}  // namespace

QUOR_MAIN(run)
