// What the fuzz targets share: the check that turns a disagreement into a
// crash the fuzzer records, and a reader that takes typed values off the
// front of the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <quor/core/slice.hpp>
#include <quor/core/str.hpp>

/// Aborts with the condition and a printf-style explanation when `cond` is
/// false.
#define FUZZ_CHECK(cond, ...)                                                      \
    do {                                                                           \
        if (!(cond)) [[unlikely]] {                                                \
            ::std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond); \
            ::std::fprintf(stderr, __VA_ARGS__);                                     \
            ::std::fputc('\n', stderr);                                              \
            ::std::abort();                                                          \
        }                                                                          \
    } while (0)

namespace fuzz {

/// The input as a stream of values; past the end every value is zero.
class Input {
   public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    size_t remaining() const { return n_; }
    bool empty() const { return n_ == 0; }

    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    template <class T>
    T take() {
        T v{};
        size_t k = n_ < sizeof v ? n_ : sizeof v;
        ::std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    /// The rest of the input.
    quor::Bytes rest() {
        quor::Bytes b(p_, n_);
        p_ += n_;
        n_ = 0;
        return b;
    }

   private:
    const uint8_t* p_;
    size_t n_;
};

inline quor::Bytes bytes(const uint8_t* data, size_t size) { return quor::Bytes(data, size); }

}  // namespace fuzz
