// Byte search with every vector kernel the processor has against a plain
// loop: the first and the last occurrence of a byte, at every offset of the
// input (so that each alignment and tail length is met).
#include <quor/core/detail/vector_kernel.hpp>
#include <quor/core/slice/memchr.hpp>

#include "fuzz.hpp"

using namespace quor;
namespace mc = quor::core::slice::memchr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t x = data[0];
    for (size_t start = 1; start <= size && start <= 65; ++start) {
        Bytes text(data + start, size - start);
        long first = -1, last = -1;
        for (size_t i = 0; i < text.len(); ++i)
            if (text.as_ptr()[i] == x) {
                if (first < 0) first = long(i);
                last = long(i);
            }
        for (auto kernel : core::detail::VECTOR_KERNELS) {
            if (!core::detail::vector_kernel_available(kernel)) continue;
            const char* name = core::detail::vector_kernel_name(kernel);
            auto f = mc::detail::memchr_with(kernel, x, text);
            auto l = mc::detail::memrchr_with(kernel, x, text);
            FUZZ_CHECK(f.is_some() ? long(*f) == first : first < 0, "%s memchr at offset %zu: %ld, reference %ld", name,
                       start, f.is_some() ? long(*f) : -1L, first);
            FUZZ_CHECK(l.is_some() ? long(*l) == last : last < 0, "%s memrchr at offset %zu: %ld, reference %ld", name,
                       start, l.is_some() ? long(*l) : -1L, last);
        }
    }
    return 0;
}
