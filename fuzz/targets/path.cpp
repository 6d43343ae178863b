// Path components against a reference split on '/': the root, a leading
// ".", then the segments with empty ones and interior "." dropped; both
// directions, the re-joined path equal to the normalized text, and parent
// and file_name consistent with the components.
#include <string>
#include <vector>
#include <quor/std/path.hpp>

#include "fuzz.hpp"

using namespace quor;
using Kind = quor::std::path::Component::Kind;
using quor::std::path::Path;
using quor::std::path::PathBuf;

namespace {

// Splits the path text by hand into parts of kind and text, and holds the library's view of the
// path to that list. reference builds the expected parts, collect brings the library's components
// into the same form, and joined spells the expected parts as one text. The entry point builds the
// expected list once and derives the other answers from it: the reversed order, the rebuilt path,
// the file name from the last part and the parent from the rest.
struct Ref {
    Kind kind;
    ::std::string text;
    bool operator==(const Ref&) const = default;
};

::std::string text_of(Bytes b) { return ::std::string(reinterpret_cast<const char*>(b.as_ptr()), b.len()); }

::std::vector<Ref> reference(const ::std::string& s) {
    ::std::vector<Ref> out;
    size_t i = 0;
    if (!s.empty() && s[0] == '/') out.push_back({Kind::RootDir, "/"});
    bool first = true;
    // The bound includes s.size(): after the slash of "a/" one more round runs there, where substr
    // is still valid and yields an empty segment, which is dropped.
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == ::std::string::npos) j = s.size();
        ::std::string seg = s.substr(i, j - i);
        // "./a/./b//" gives ".", "a", "b". "/./a" gives "/", "a", because the empty segment before
        // the slash has already cleared first.
        if (seg == "." && first && s[0] != '/') out.push_back({Kind::CurDir, "."});
        else if (seg == "..") out.push_back({Kind::ParentDir, ".."});
        else if (!seg.empty() && seg != ".") out.push_back({Kind::Normal, seg});
        first = false;
        i = j + 1;
    }
    return out;
}

template <class It>
::std::vector<Ref> collect(It it) {
    ::std::vector<Ref> out;
    for (auto c : it) out.push_back({c.kind(), text_of(c.as_os_str().as_bytes())});
    return out;
}

::std::string joined(const ::std::vector<Ref>& parts) {
    ::std::string out;
    for (const Ref& r : parts) {
        // Only the root part ends in '/', so "/" and "a" join to "/a", not "//a".
        if (!out.empty() && out.back() != '/') out += '/';
        out += r.text;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ::std::string s(reinterpret_cast<const char*>(data), size);
    Path p = Path::from_bytes(fuzz::bytes(data, size));
    ::std::vector<Ref> want = reference(s);

    FUZZ_CHECK(collect(p.components()) == want, "components of '%s' differ from the reference", s.c_str());
    ::std::vector<Ref> back = collect(p.components().rev());
    ::std::vector<Ref> want_back(want.rbegin(), want.rend());
    FUZZ_CHECK(back == want_back, "reversed components of '%s' differ", s.c_str());

    // Pushed back together: the normalized text, and equal as paths.
    PathBuf rebuilt;
    for (auto c : p.components()) rebuilt.push(Path::new_(c.as_os_str()));
    ::std::string norm = text_of(rebuilt.as_path().as_bytes());
    FUZZ_CHECK(norm == joined(want), "'%s' re-joined is '%s', expected '%s'", s.c_str(), norm.c_str(),
               joined(want).c_str());
    // Equality must look past spelling: "a//b" is rebuilt as "a/b", other bytes but the same path.
    FUZZ_CHECK(rebuilt.as_path() == p, "'%s' is not equal to its re-joined form", s.c_str());

    auto name = p.file_name();
    // A path that is empty or ends in the root, "." or ".." parts has no file name.
    bool last_normal = !want.empty() && want.back().kind == Kind::Normal;
    FUZZ_CHECK(name.is_some() == last_normal, "'%s': file_name presence", s.c_str());
    if (name.is_some())
        FUZZ_CHECK(text_of(name->as_bytes()) == want.back().text, "'%s': file_name is not the last component",
                   s.c_str());

    auto parent = p.parent();
    // A lone "a" still has a parent, one with no components; only the empty path and the bare root
    // have none. This also keeps want.end() - 1 below valid.
    bool has_parent = !want.empty() && want.back().kind != Kind::RootDir;
    FUZZ_CHECK(parent.is_some() == has_parent, "'%s': parent presence", s.c_str());
    if (parent.is_some()) {
        ::std::vector<Ref> up(want.begin(), want.end() - 1);
        FUZZ_CHECK(collect(parent->components()) == up, "'%s': parent's components are not all but the last",
                   s.c_str());
        FUZZ_CHECK(p.starts_with(*parent), "'%s' does not start with its parent", s.c_str());
        // For "a/b/" this joins "a" and "b", which must equal p despite the trailing slash.
        if (name.is_some()) FUZZ_CHECK(parent->join(Path::new_(*name)).as_path() == p, "parent/name != '%s'", s.c_str());
    }
    return 0;
}
