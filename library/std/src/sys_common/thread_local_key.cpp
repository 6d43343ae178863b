// Lazily created static keys and owned keys over the C library's keys.
#include <quor/std/sys_common/thread_local_key.hpp>

#include <quor/std/rt.hpp>
#include <quor/std/sys/unix/thread_local_key.hpp>

namespace quor::std::sys_common::thread_local_key {

namespace imp = sys::unix::thread_local_key;

void* StaticKey::get() { return imp::get(static_cast<imp::Key>(key())); }

void StaticKey::set(void* value) { imp::set(static_cast<imp::Key>(key()), value); }

usize StaticKey::lazy_init() {
    // 0 marks "not created", so a key the C library numbers 0 cannot be
    // stored: keep a second one instead and give the first back.
    imp::Key k1 = imp::create(dtor_);
    usize key = k1;
    if (k1 == KEY_SENTVAL) {
        imp::Key k2 = imp::create(dtor_);
        imp::destroy(k1);
        key = k2;
        if (key == KEY_SENTVAL) rt::rtabort("assertion failed: key as usize != KEY_SENTVAL"_f);
    }
    usize expected = KEY_SENTVAL;
    if (__atomic_compare_exchange_n(&key_, &expected, key, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return key;
    // Another thread created the key first: use its key.
    imp::destroy(static_cast<imp::Key>(key));
    return expected;
}

Key::Key(Dtor dtor) : key_(imp::create(dtor)) {}
Key::~Key() { imp::destroy(key_); }
void* Key::get() const { return imp::get(key_); }
void Key::set(void* value) const { imp::set(key_, value); }

}  // namespace quor::std::sys_common::thread_local_key
