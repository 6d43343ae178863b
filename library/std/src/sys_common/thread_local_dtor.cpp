// The per-thread destructor list and its run at thread exit.
#include <quor/std/sys_common/thread_local_dtor.hpp>

#include <quor/alloc/vec.hpp>
#include <quor/std/panicking.hpp>
#include <quor/std/sys_common/thread_local_key.hpp>

namespace quor::std::sys_common::thread_local_dtor {

namespace {

struct Entry {
    void* t;
    Dtor dtor;
};
using List = Vec<Entry>;

// The C library runs run_dtors(list) at exit of each thread whose list is
// not null, after setting the thread's value to null.
constinit thread_local_key::StaticKey DTORS{run_dtors};

}  // namespace

void register_dtor_fallback(void* t, Dtor dtor) {
    List* list = static_cast<List*>(DTORS.get());
    if (list == nullptr) {
        List* fresh = new List();
        // NOTE: that allocation may itself register a destructor (the fast
        // allocator's thread cache, on a thread's first allocation) and so
        // have made the thread's list already: keep that one.
        list = static_cast<List*>(DTORS.get());
        if (list == nullptr) {
            DTORS.set(fresh);
            list = fresh;
        } else {
            delete fresh;
        }
    }
    list->push(Entry{t, dtor});
}

void run_dtors(void* raw) {
    while (raw != nullptr) {
        List* list = static_cast<List*>(raw);
        // The destructors run inside libc's thread exit, which no unwind may
        // cross; and a value that cannot be dropped cannot be skipped.
        for (usize i = 0; i < list->len(); ++i) {
            Entry e = (*list)[i];
            panicking::abort_on_panic("thread local panicked on drop", [&] { e.dtor(e.t); });
        }
        delete list;
        // Destructors may have touched values not used before; those
        // registered into a fresh list.
        raw = DTORS.get();
        DTORS.set(nullptr);
    }
}

void run_exiting_thread_dtors() {
    void* list = DTORS.get();
    if (list == nullptr) return;
    DTORS.set(nullptr);
    run_dtors(list);
}

}  // namespace quor::std::sys_common::thread_local_dtor
