// Force-included into every translation unit built against Quor: what the
// C++ standard library's headers (configured for glibc) need from the C
// library beyond what musl declares, so that their header-only parts compile.
//
// The C++ configuration header of g++ 12 tests __GLIBC_PREREQ without first
// checking that it exists; musl defines no such macro.
#pragma once
#pragma GCC system_header
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

#ifdef __cplusplus
// The configuration claims glibc's clock-taking pthread waits, which musl
// lacks; without them the headers fall back to the POSIX timed waits.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

// The C++ library's locale configuration names glibc's `__locale_t`; musl
// calls the same pointer `locale_t` (to `struct __locale_struct`).
typedef struct __locale_struct* __locale_t;

// Its character-class masks (bits/ctype_base.h, reached from <memory>
// through <ostream>) are glibc's classification bits, byte-swapped as glibc
// defines them on a little-endian machine. They only let the declarations
// compile: Quor programs have no locales or iostreams at run time.
enum {
    _ISupper = 1 << 8,
    _ISlower = 1 << 9,
    _ISalpha = 1 << 10,
    _ISdigit = 1 << 11,
    _ISxdigit = 1 << 12,
    _ISspace = 1 << 13,
    _ISprint = 1 << 14,
    _ISgraph = 1 << 15,
    _ISblank = 1 << 0,
    _IScntrl = 1 << 1,
    _ISpunct = 1 << 2,
    _ISalnum = 1 << 3,
};
#endif
