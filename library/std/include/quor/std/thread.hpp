// std::thread: threads, scoped threads, parking and thread-local values.
#pragma once

#include <quor/std/thread/mod.hpp>
#include <quor/std/thread/scoped.hpp>
#include <quor/std/thread/local.hpp>
