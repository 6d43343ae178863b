// The platform half of paths: the current directory and absolute paths.
#pragma once

#include <quor/std/path.hpp>

namespace quor::std::sys::unix::path {

using std::path::Path;
using std::path::PathBuf;

/// The current working directory (getcwd, grown until it fits).
QUOR_API io::Result<PathBuf> getcwd();
/// `path` made absolute: see std::path::absolute. The path is not empty.
QUOR_API io::Result<PathBuf> absolute(Path path);

}  // namespace quor::std::sys::unix::path
