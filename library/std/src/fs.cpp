// std::fs: opening with options, whole-file helpers, directory creation
// and the text forms of the file-system values.
#include <quor/std/fs.hpp>

namespace quor::std::fs {

namespace {
// Opens files, reads and writes them whole, creates directories and prints file-system values for
// debugging. The File shortcuts set flags on an OpenOptions and end in _open, which wraps the
// platform file; the whole-file helpers build on those shortcuts. Recursive directory creation
// tries the target first and turns to the parents only when that reports NotFound. The Debug code
// often passes through small local structs, so that an outer type name is printed around an inner
// one.
constexpr io::SimpleMessage WHOLE_TREE =
    io::SimpleMessage::new_(io::ErrorKind::Uncategorized, "failed to create whole tree");
}  // namespace

io::Result<File> OpenOptions::open(Path path) const { return _open(path); }
io::Result<File> OpenOptions::_open(Path path) const {
    sys::unix::fs::File f = QUOR_TRY(sys::unix::fs::File::open(path, inner_));
    return Ok(File(static_cast<sys::unix::fs::File&&>(f)));
}

io::Result<File> File::open(Path path) { return OpenOptions().read(true).open(path); }
// An existing file loses its contents in the open itself, before anything is written.
io::Result<File> File::create(Path path) { return OpenOptions().write(true).create(true).truncate(true).open(path); }
io::Result<File> File::create_new(Path path) { return OpenOptions().read(true).write(true).create_new(true).open(path); }

io::Result<usize> File::read_to_end(Vec<u8>& buf) const {
    // The hint only reserves room; how much is read is decided by the loop, not by this number.
    buf.reserve(inner_.size_hint());
    return io::default_read_to_end(mut(), buf);
}

io::Result<usize> File::read_to_string(String& buf) const {
    buf.reserve(inner_.size_hint());
    return io::default_read_to_string(mut(), buf);
}

io::Result<File> File::try_clone() const {
    sys::unix::fs::File f = QUOR_TRY(inner_.duplicate());
    return Ok(File(static_cast<sys::unix::fs::File&&>(f)));
}

io::Result<Vec<u8>> read(Path path) {
    File f = QUOR_TRY(File::open(path));
    // Sized once from the metadata, then the read loop with its probe.
    auto attr = f.metadata();
    // Failing metadata is not an error here: the capacity starts at 0 and the vector grows while
    // reading.
    Vec<u8> bytes = Vec<u8>::with_capacity(attr.is_ok() ? usize(attr.value().len()) : 0);
    QUOR_TRY(io::default_read_to_end(f, bytes));
    return Ok(static_cast<Vec<u8>&&>(bytes));
}

io::Result<String> read_to_string(Path path) {
    File f = QUOR_TRY(File::open(path));
    auto attr = f.metadata();
    String s = String::with_capacity(attr.is_ok() ? usize(attr.value().len()) : 0);
    // On an error the local string is dropped, so the caller gets the whole text or none of it.
    QUOR_TRY(io::default_read_to_string(f, s));
    return Ok(static_cast<String&&>(s));
}

io::Result<Unit> write(Path path, Bytes contents) {
    File f = QUOR_TRY(File::create(path));
    // The old contents are already gone here, so a failed write can leave the file empty or partly
    // written.
    return f.write_all(contents);
}

io::Result<Unit> DirBuilder::_create(Path path) const {
    if (recursive_) return create_dir_all(path);
    return inner_.mkdir(path);
}

// If only a exists, a call for a/b/c gets NotFound, recurses to make a/b, then repeats the mkdir
// for a/b/c.
io::Result<Unit> DirBuilder::create_dir_all(Path path) const {
    if (path == Path("")) return Ok();
    auto first = inner_.mkdir(path);
    if (first.is_ok()) return Ok();
    // NotFound is read as a missing parent. With another error, creating parents would not help,
    // so the recursion stops.
    if (first.error().kind() != io::ErrorKind::NotFound) {
        // Somebody else may have made it, or it was there already.
        if (path.is_dir()) return Ok();
        return first;
    }
    Option<Path> parent = path.parent();
    // There is no parent left to create, yet mkdir still reported NotFound.
    if (parent.is_none()) return Err(io::Error::from_static_message(WHOLE_TREE));
    QUOR_TRY(create_dir_all(*parent));
    auto again = inner_.mkdir(path);
    // The is_dir test accepts a directory that someone else made between the two mkdir calls.
    if (again.is_ok() || path.is_dir()) return Ok();
    return again;
}

}  // namespace quor::std::fs

namespace quor::core::fmt {
using namespace ::quor::std;

Result Debug<fs::OpenOptions>::fmt(const fs::OpenOptions& o, Formatter& f) {
    const auto& i = o.as_inner();
    // Names and values are paired by index, so both arrays need the same order, and the 8 in
    // Show::fmt must match their length.
    const Str names[] = {"read", "write", "append", "truncate", "create", "create_new", "custom_flags", "mode"};
    const ArgumentV1 values[] = {ArgumentV1::debug(i.read),       ArgumentV1::debug(i.write),
                                 ArgumentV1::debug(i.append),     ArgumentV1::debug(i.truncate),
                                 ArgumentV1::debug(i.create),     ArgumentV1::debug(i.create_new),
                                 ArgumentV1::debug(i.custom_flags), ArgumentV1::debug(i.mode)};
    struct Inner {
        const Str* names;
        const ArgumentV1* values;
    } inner{names, values};
    struct Show {
        static Result fmt(const void* p, Formatter& f) {
            const Inner* in = static_cast<const Inner*>(p);
            return f.debug_struct_fields_finish("OpenOptions", Slice<const Str>(in->names, 8),
                                                Slice<const ArgumentV1>(in->values, 8));
        }
    };
    // Pairs a pointer to the local struct with its formatting function. The pointer is good only
    // during this call, while inner and both arrays are alive.
    return f.debug_tuple_field1_finish("OpenOptions", ArgumentV1{&inner, &Show::fmt});
}

Result Debug<sys::unix::fs::FileAttr>::fmt(const sys::unix::fs::FileAttr& m, Formatter& f) {
    auto s = f.debug_struct("Metadata");
    s.field("file_type", m.file_type())
        .field("is_dir", m.is_dir())
        .field("is_file", m.is_file())
        .field("permissions", m.permissions());
    auto modified = m.modified();
    auto accessed = m.accessed();
    auto created = m.created();
    s.field("modified", modified).field("accessed", accessed).field("created", created);
    // Ends the output with a mark that the value holds more than the fields shown.
    return s.finish_non_exhaustive();
}

namespace {
// Carries the name to print, so that one struct serves both file types and permissions: mode 0644
// shows as Permissions(FilePermissions { mode: 420 }), in decimal.
struct ModeOnly {
    Str name;
    u32 mode;
};
}  // namespace
// This specialization has to come before the functions below that format a ModeOnly, since C++
// requires it to be declared before its first use.
template <>
struct Debug<ModeOnly> {
    static Result fmt(const ModeOnly& m, Formatter& f) { return f.debug_struct_field1_finish(m.name, "mode", m.mode); }
};

Result Debug<sys::unix::fs::FileType>::fmt(const sys::unix::fs::FileType& t, Formatter& f) {
    return f.debug_tuple_field1_finish("FileType", ModeOnly{"FileType", t.mode()});
}
Result Debug<sys::unix::fs::FilePermissions>::fmt(const sys::unix::fs::FilePermissions& p, Formatter& f) {
    return f.debug_tuple_field1_finish("Permissions", ModeOnly{"FilePermissions", p.mode()});
}

namespace {
struct TimesInner {
    Option<std::time::SystemTime> accessed, modified;
};
}  // namespace
template <>
struct Debug<TimesInner> {
    static Result fmt(const TimesInner& t, Formatter& f) {
        return f.debug_struct_field2_finish("FileTimes", "accessed", t.accessed, "modified", t.modified);
    }
};
Result Debug<sys::unix::fs::FileTimes>::fmt(const sys::unix::fs::FileTimes& t, Formatter& f) {
    return f.debug_tuple_field1_finish("FileTimes", TimesInner{t.accessed(), t.modified()});
}

Result Debug<sys::unix::fs::ReadDir>::fmt(const sys::unix::fs::ReadDir& r, Formatter& f) {
    return f.debug_tuple_field1_finish("ReadDir", r.root());
}
Result Debug<sys::unix::fs::DirEntry>::fmt(const sys::unix::fs::DirEntry& e, Formatter& f) {
    PathBuf p = e.path();
    return f.debug_tuple_field1_finish("DirEntry", p);
}

namespace {
// Supplies the inner level of the output, as in DirBuilder { inner: DirBuilder { mode: 511 },
// recursive: false } for mode 0777.
struct BuilderInner {
    u32 mode;
};
}  // namespace
template <>
struct Debug<BuilderInner> {
    static Result fmt(const BuilderInner& b, Formatter& f) { return f.debug_struct_field1_finish("DirBuilder", "mode", b.mode); }
};
Result Debug<fs::DirBuilder>::fmt(const fs::DirBuilder& b, Formatter& f) {
    return f.debug_struct_field2_finish("DirBuilder", "inner", BuilderInner{b.as_inner().mode}, "recursive",
                                        b.is_recursive());
}

}  // namespace quor::core::fmt
