// Force-included into every translation unit built against Quor.
//
// The C++ configuration header of g++ 12 tests __GLIBC_PREREQ without first
// checking that it exists; musl defines no such macro.
#pragma once
#pragma GCC system_header
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
