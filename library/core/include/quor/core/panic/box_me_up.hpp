// BoxMeUp: how a panic's payload reaches the unwinder.
#pragma once

#include <quor/core/any.hpp>

namespace quor::core::panic {

/// An owned, type-erased heap value in raw form: the data block (allocated
/// with the type's size and alignment through the allocator shims) and its
/// type table. The two words travel inside the unwinding exception object.
struct RawBoxAny {
    void* data;
    const any::AnyVTable* vtable;
};

/// The payload-producing side of a panic.
class BoxMeUp {
   public:
    /// Moves the payload out as an owned heap value; may be called once.
    virtual RawBoxAny take_box() = 0;
    /// Borrows the payload.
    virtual any::DynAny get() = 0;

   protected:
    ~BoxMeUp() = default;
};

}  // namespace quor::core::panic
