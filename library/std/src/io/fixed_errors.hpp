// The fixed errors of the stream algorithms (static messages, never freed).
#pragma once

#include <quor/std/io/error.hpp>

namespace quor::std::io::detail {

// The messages are namespace-scope constants, so the references handed to fixed stay good for the
// whole run.
inline constexpr SimpleMessage INVALID_UTF8 =
    SimpleMessage::new_(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
inline constexpr SimpleMessage READ_EXACT_EOF =
    SimpleMessage::new_(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
// Covers two cases: a writer that takes zero bytes while some are left, and a fixed slice that
// fills up before the data ends.
inline constexpr SimpleMessage WRITE_ALL_EOF =
    SimpleMessage::new_(ErrorKind::WriteZero, "failed to write whole buffer");
inline constexpr SimpleMessage WRITE_BUFFERED_ZERO =
    SimpleMessage::new_(ErrorKind::WriteZero, "failed to write the buffered data");
inline constexpr SimpleMessage INVALID_SEEK =
    SimpleMessage::new_(ErrorKind::InvalidInput, "invalid seek to a negative or overflowing position");
inline constexpr SimpleMessage CURSOR_POSITION =
    SimpleMessage::new_(ErrorKind::InvalidInput, "cursor position exceeds maximum possible vector length");

inline Error fixed(const SimpleMessage& m) { return Error::from_static_message(m); }

// The retry loops take this kind to mean that the step should simply be called again; any other
// kind ends them.
inline bool is_interrupted(const Error& e) { return e.kind() == ErrorKind::Interrupted; }

}  // namespace quor::std::io::detail
