// What a blocked channel operation waits for: its identity (`Operation`),
// the outcome stored by a partner (`Selected`), and the per-operation
// scratch space of the flavors (`Token`).
#pragma once

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/primitives.hpp>

namespace quor::std::sync::mpmc::select {

/// One pending operation: the address of its token, unique while it waits.
class Operation {
   public:
    template <class T>
    static Operation hook(T& r) {
        const usize v = reinterpret_cast<usize>(&r);
        // The three lowest values are the outcomes of Selected.
        return Operation(v);
    }
    constexpr usize value() const { return v_; }
    friend constexpr bool operator==(Operation, Operation) = default;

   private:
    explicit constexpr Operation(usize v) : v_(v) {}
    usize v_;
};

/// The outcome of a wait, as stored in a context's word: Waiting (0),
/// Aborted (1), Disconnected (2), or the Operation that completed it.
class Selected {
   public:
    static constexpr usize WAITING = 0;
    static constexpr usize ABORTED = 1;
    static constexpr usize DISCONNECTED = 2;

    static constexpr Selected Waiting() { return Selected(WAITING); }
    static constexpr Selected Aborted() { return Selected(ABORTED); }
    static constexpr Selected Disconnected() { return Selected(DISCONNECTED); }
    static constexpr Selected Operation(select::Operation op) { return Selected(op.value()); }
    static constexpr Selected from_usize(usize v) { return Selected(v); }

    constexpr usize into_usize() const { return v_; }
    constexpr bool is_waiting() const { return v_ == WAITING; }
    constexpr bool is_aborted() const { return v_ == ABORTED; }
    constexpr bool is_disconnected() const { return v_ == DISCONNECTED; }
    constexpr bool is_operation() const { return v_ > DISCONNECTED; }
    friend constexpr bool operator==(Selected, Selected) = default;

   private:
    explicit constexpr Selected(usize v) : v_(v) {}
    usize v_;
};

/// Scratch space of the Array flavor: the claimed slot and its next stamp.
struct ArrayToken {
    const u8* slot = nullptr;
    usize stamp = 0;
};
/// Scratch space of the List flavor: the claimed block and slot offset.
struct ListToken {
    const u8* block = nullptr;
    usize offset = 0;
};
/// Scratch space of the Zero flavor: the partner's packet.
struct ZeroToken {
    void* packet = nullptr;
};
/// The scratch space of one operation in progress.
struct Token {
    ArrayToken array;
    ListToken list;
    ZeroToken zero;
};

}  // namespace quor::std::sync::mpmc::select

namespace quor::core::fmt {
template <>
struct Debug<std::sync::mpmc::select::Operation> {
    QUOR_API static Result fmt(std::sync::mpmc::select::Operation op, Formatter& f);
};
template <>
struct Debug<std::sync::mpmc::select::Selected> {
    QUOR_API static Result fmt(std::sync::mpmc::select::Selected s, Formatter& f);
};
template <>
struct Debug<std::sync::mpmc::select::ArrayToken> {
    QUOR_API static Result fmt(const std::sync::mpmc::select::ArrayToken& t, Formatter& f);
};
template <>
struct Debug<std::sync::mpmc::select::ListToken> {
    QUOR_API static Result fmt(const std::sync::mpmc::select::ListToken& t, Formatter& f);
};
template <>
struct Debug<std::sync::mpmc::select::ZeroToken> {
    QUOR_API static Result fmt(const std::sync::mpmc::select::ZeroToken& t, Formatter& f);
};
template <>
struct Debug<std::sync::mpmc::select::Token> {
    QUOR_API static Result fmt(const std::sync::mpmc::select::Token& t, Formatter& f);
};
}  // namespace quor::core::fmt
