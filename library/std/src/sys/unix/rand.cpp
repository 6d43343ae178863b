// Random bytes from getrandom, falling back to "/dev/urandom".
#include <quor/std/sys/unix/rand.hpp>

#include <errno.h>
#include <sys/random.h>

#include <quor/core/panic.hpp>
#include <quor/std/fs.hpp>

namespace quor::std::sys::unix::rand {

namespace {

// getrandom flags (linux/random.h); the C library's header lacks GRND_INSECURE.
#ifndef GRND_INSECURE
#define GRND_INSECURE 4
#endif
static_assert(GRND_NONBLOCK == 1 && GRND_INSECURE == 4);

// Relaxed: each flag only ever changes once, and a thread that misses the
// change probes again with the same outcome.
constinit bool GETRANDOM_UNAVAILABLE = false;
constinit bool GRND_INSECURE_AVAILABLE = true;

constinit thread_local RandProbe* PROBE = nullptr;

long raw_getrandom(u8* buf, usize len, unsigned flags) {
    if (RandProbe* p = PROBE; p != nullptr) [[unlikely]] {
        ++p->getrandom_calls;
        p->last_flags = flags;
        if (p->fail_errno != 0 && (!p->only_insecure || (flags & GRND_INSECURE) != 0)) {
            errno = p->fail_errno;
            return -1;
        }
    }
    return ::getrandom(buf, len, flags);
}

// One attempt of step 2: GRND_INSECURE while the kernel is believed to know
// it, else GRND_NONBLOCK. Returns the call's result with errno set.
long getrandom_attempt(u8* buf, usize len) {
    if (__atomic_load_n(&GRND_INSECURE_AVAILABLE, __ATOMIC_RELAXED)) {
        long r = raw_getrandom(buf, len, GRND_INSECURE);
        if (r != -1 || errno != EINVAL) return r;
        __atomic_store_n(&GRND_INSECURE_AVAILABLE, false, __ATOMIC_RELAXED);
    }
    return raw_getrandom(buf, len, GRND_NONBLOCK);
}

// True when getrandom filled all of `buf`; false to use the fallback.
bool getrandom_fill(Slice<u8> buf) {
    usize filled = 0;
    while (filled < buf.len()) {
        long r = getrandom_attempt(buf.as_ptr() + filled, buf.len() - filled);
        if (r >= 0) {
            filled += usize(r);
            continue;
        }
        int e = errno;
        switch (e) {
            case EINTR: continue;
            case EPERM:
            case ENOSYS: __atomic_store_n(&GETRANDOM_UNAVAILABLE, true, __ATOMIC_RELAXED); return false;
            case EAGAIN: return false;  // the pool is not ready: never wait for it
            default: panic("unexpected getrandom error: {}"_f, e);
        }
    }
    return true;
}

void urandom_fill(Slice<u8> buf) {
    if (RandProbe* p = PROBE; p != nullptr) [[unlikely]]
        ++p->urandom_reads;
    auto file = ::quor::std::fs::File::open("/dev/urandom");
    if (file.is_err()) panic("failed to open /dev/urandom: {:?}"_f, file.error());
    auto r = file.value().read_exact(buf);
    if (r.is_err()) panic("failed to read /dev/urandom: {:?}"_f, r.error());
}

}  // namespace

void fill_bytes(Slice<u8> buf) {
    if (!__atomic_load_n(&GETRANDOM_UNAVAILABLE, __ATOMIC_RELAXED) && getrandom_fill(buf)) return;
    // Bytes getrandom did fill are overwritten: the fallback reads from the start.
    urandom_fill(buf);
}

Keys hashmap_random_keys() {
    u8 bytes[KEY_LEN];
    fill_bytes(Slice<u8>(bytes, KEY_LEN));
    Keys k;
    __builtin_memcpy(&k.k0, bytes, 8);  // x86-64 is little-endian
    __builtin_memcpy(&k.k1, bytes + 8, 8);
    return k;
}

RandProbe* set_rand_probe(RandProbe* probe) {
    RandProbe* old = PROBE;
    PROBE = probe;
    return old;
}

bool getrandom_unavailable() { return __atomic_load_n(&GETRANDOM_UNAVAILABLE, __ATOMIC_RELAXED); }
bool grnd_insecure_available() { return __atomic_load_n(&GRND_INSECURE_AVAILABLE, __ATOMIC_RELAXED); }

}  // namespace quor::std::sys::unix::rand
