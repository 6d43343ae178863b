// The per-thread record of the thread's own identity: its `Thread` handle
// and the address range of its stack guard.
#pragma once

#include <quor/core/option.hpp>
#include <quor/std/sys/unix/stack_overflow.hpp>
#include <quor/std/thread/mod.hpp>

namespace quor::std::sys_common::thread_info {

using sys::unix::thread::guard::Guard;

/// The calling thread's handle; made (no guard) on first use in a thread
/// the library did not start: named "main" on the thread marked by
/// mark_main_thread, unnamed on others. None once the record is destroyed
/// (in thread-local destructors at thread exit).
QUOR_API Option<std::thread::Thread> current_thread();
/// The calling thread's stack guard range, if recorded.
QUOR_API Option<Guard> stack_guard();
/// Records the calling thread's guard range and handle; once per thread,
/// before anything asked for current_thread(). A second record is a fatal
/// runtime error ("assertion failed: thread_info.is_none()").
QUOR_API void set(Option<Guard> stack_guard, std::thread::Thread thread);
/// Marks the calling thread as the one that runs main and takes its
/// identity now, so that it comes before any thread main starts; the
/// record itself is made when first asked for, and a program that never
/// asks pays nothing for it. A record the thread has already is kept.
QUOR_API void mark_main_thread();
/// As set, but a record the thread already has is kept: for the start-up
/// routine, since in C++ code may run before main (static constructors,
/// or a program's own start-up) and give the main thread its record
/// first. True when this record was stored.
QUOR_API bool set_if_unset(Option<Guard> stack_guard, std::thread::Thread thread);

}  // namespace quor::std::sys_common::thread_info
