// Operating-system keys: per-thread values, the destructor at thread exit,
// and one key for threads that race to create it.
#include "harness.hpp"

#include <pthread.h>

#include <quor/std/sys_common/thread_local_key.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::sys_common::thread_local_key::Key;
using quor::std::sys_common::thread_local_key::StaticKey;

namespace {

usize g_dtor_calls = 0;
void* g_dtor_value = nullptr;
// Runs on the exiting thread with the value that thread had stored. The pointer is a plain store,
// so it is read only after the thread has been joined.
void count_dtor(void* v) {
    __atomic_fetch_add(&g_dtor_calls, 1, __ATOMIC_RELAXED);
    g_dtor_value = v;
}

constinit StaticKey KEY{count_dtor};
// Left alone until the racing threads ask for it, so that its creation is what they contend for.
constinit StaticKey RACED{nullptr};

}  // namespace

TEST(thread_local_key, values_are_per_thread_and_destroyed_at_exit) {
    int mine = 0, theirs = 0;
    EXPECT_TRUE(KEY.get() == nullptr);
    KEY.set(&mine);
    EXPECT_NE(KEY.key(), StaticKey::KEY_SENTVAL);
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void* p) -> void* {
            EXPECT_TRUE(KEY.get() == nullptr);
            KEY.set(p);
            return nullptr;
        },
        &theirs);
    pthread_join(t, nullptr);
    EXPECT_EQ(g_dtor_calls, usize(1));
    EXPECT_TRUE(g_dtor_value == &theirs);
    EXPECT_TRUE(KEY.get() == &mine);
    // The value points at a local of this test, so it is cleared before that local goes; a null
    // value also gives count_dtor nothing to run on at exit.
    KEY.set(nullptr);
}

TEST(thread_local_key, racing_threads_agree_on_one_key) {
    static usize seen[8];
    pthread_t ts[8];
    for (usize i = 0; i < 8; ++i)
        pthread_create(
            &ts[i], nullptr,
            [](void* slot) -> void* {
                *static_cast<usize*>(slot) = RACED.key();
                return nullptr;
            },
            &seen[i]);
    for (auto& t : ts) pthread_join(t, nullptr);
    for (usize k : seen) EXPECT_EQ(k, RACED.key());
}

TEST(thread_local_key, an_owned_key_holds_values_until_dropped) {
    int a = 0;
    Key key;
    EXPECT_TRUE(key.get() == nullptr);
    key.set(&a);
    EXPECT_TRUE(key.get() == &a);
    // Made while the first key still holds &a: it must start out null on the same thread.
    Key other;
    EXPECT_TRUE(other.get() == nullptr);
}
