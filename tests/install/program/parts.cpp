// Parts of the install test's program that live in their own translation unit.
#include "parts.hpp"

quor::u128 quotient(quor::u128 a, quor::u128 b) { return a / b; }
