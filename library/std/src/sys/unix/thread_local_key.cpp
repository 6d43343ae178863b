// The C library's thread-specific data keys.
#include <quor/std/sys/unix/thread_local_key.hpp>

#include <pthread.h>

#include <quor/core/panic.hpp>

namespace quor::std::sys::unix::thread_local_key {

Key create(Dtor dtor) {
    pthread_key_t key;
    assert_eq(pthread_key_create(&key, dtor), 0);
    return key;
}

void set(Key key, void* value) {
    // Fails only for a key that does not exist.
    int r = pthread_setspecific(key, value);
    QUOR_ASSERT(r == 0);
}

void* get(Key key) { return pthread_getspecific(key); }

void destroy(Key key) {
    // Deleting a live key cannot fail; the result says nothing useful.
    (void)pthread_key_delete(key);
}

}  // namespace quor::std::sys::unix::thread_local_key
