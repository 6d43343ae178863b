// The C library's thread-specific data keys (pthread_key_*), one call each.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys::unix::thread_local_key {

using Key = unsigned;  // pthread_key_t
using Dtor = void (*)(void*);

/// pthread_key_create; panics as an equality assertion on failure.
QUOR_API Key create(Dtor dtor);
QUOR_API void set(Key key, void* value);
QUOR_API void* get(Key key);
QUOR_API void destroy(Key key);

}  // namespace quor::std::sys::unix::thread_local_key
