// Synchronisation: locks, condition variables, barriers, one-time
// initialisation, channels.
#pragma once

#include <quor/std/sync/barrier.hpp>
#include <quor/std/sync/condvar.hpp>
#include <quor/std/sync/mutex.hpp>
#include <quor/std/sync/poison.hpp>
#include <quor/std/sync/remutex.hpp>
#include <quor/std/sync/rwlock.hpp>
#include <quor/std/sync/lazy_lock.hpp>
#include <quor/std/sync/once.hpp>
#include <quor/std/sync/once_lock.hpp>
#include <quor/std/sync/mpsc.hpp>
