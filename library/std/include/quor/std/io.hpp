// The byte streams: the Read, Write, BufRead and Seek interfaces with their
// shared algorithms and adapters, the borrowed read buffer, the in-memory
// streams, copy(), and the buffered wrappers.
#pragma once

#include <quor/std/io/adapters.hpp>
#include <quor/std/io/buffered.hpp>
#include <quor/std/io/cursor.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/io/impls.hpp>
#include <quor/std/io/io_slice.hpp>
#include <quor/std/io/readbuf.hpp>
#include <quor/std/io/traits.hpp>
#include <quor/std/io/util.hpp>
