// Parts of the install test's program that live in their own translation unit.
#pragma once

#include <quor/core/primitives.hpp>

/// a / b, compiled to a call of libgcc's 128-bit division.
quor::u128 quotient(quor::u128 a, quor::u128 b);
