// Formatter: the engine's working state, handed to every formatting function.
#pragma once

#include <quor/core/fmt/arguments.hpp>
#include <quor/core/fmt/write.hpp>
#include <quor/core/num/fmt.hpp>

namespace quor::core::fmt {

namespace builders {
class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;
}  // namespace builders

/// A placeholder's alignment.
enum class Alignment : u8 { Left = 0, Right = 1, Center = 2 };

/// Bit numbers of the option flags.
enum class FlagV1 : u32 {
    SignPlus = 0,
    SignMinus = 1,
    Alternate = 2,
    SignAwareZeroPad = 3,
    DebugLowerHex = 4,
    DebugUpperHex = 5,
};

constexpr u32 flag_mask(FlagV1 f) { return u32(1) << static_cast<u32>(f); }

/// The padding still owed after the content, returned by Formatter::padding.
struct PostPadding {
    Char fill;
    usize count;
    QUOR_API Result write(Formatter& f) const;
};

/// One call's formatting state: the sink and the current placeholder's
/// options. Formatting functions may change options temporarily and restore
/// them before they return successfully.
class Formatter {
   public:
    explicit constexpr Formatter(Write& sink) : buf_(&sink) {}

    // Output.
    Result write_str(Str s) { return buf_->write_str(s); }
    Result write_char(Char c) { return buf_->write_char(c); }
    /// Formats `args` with fresh options: this placeholder's options do not
    /// reach the inner arguments.
    Result write_fmt(const Arguments& args) { return write(*buf_, args); }

    // Padders.
    /// Writes `s` under width and precision (precision cuts to that many characters).
    QUOR_API Result pad(Str s);
    /// Writes an integer's digits with sign, optional prefix and padding.
    QUOR_API Result pad_integral(bool is_nonnegative, Str prefix, Str digits);
    /// Writes a formatted number with padding, zero padding after the sign.
    QUOR_API Result pad_number_parts(const num::fmt::Formatted& formatted);
    /// Writes a formatted number without padding.
    QUOR_API Result write_number_parts(const num::fmt::Formatted& formatted);
    /// Writes the pre-padding for `padding` characters under the current
    /// alignment (or `default_align` when unset) and returns the post-padding.
    QUOR_API Result padding(usize padding, Alignment default_align, PostPadding& post);

    // Options.
    constexpr u32 flags() const { return flags_; }
    constexpr Char fill() const { return fill_; }
    constexpr Option<Alignment> align() const {
        if (align_ == AlignCode::Unknown) return {};
        return static_cast<Alignment>(align_);
    }
    constexpr Option<usize> width() const { return width_; }
    constexpr Option<usize> precision() const { return precision_; }
    constexpr bool sign_plus() const { return flags_ & flag_mask(FlagV1::SignPlus); }
    constexpr bool sign_minus() const { return flags_ & flag_mask(FlagV1::SignMinus); }
    constexpr bool alternate() const { return flags_ & flag_mask(FlagV1::Alternate); }
    constexpr bool sign_aware_zero_pad() const { return flags_ & flag_mask(FlagV1::SignAwareZeroPad); }
    constexpr bool debug_lower_hex() const { return flags_ & flag_mask(FlagV1::DebugLowerHex); }
    constexpr bool debug_upper_hex() const { return flags_ & flag_mask(FlagV1::DebugUpperHex); }

    // Option setters, for the engine and for forms that adjust options.
    constexpr void set_flags(u32 flags) { flags_ = flags; }
    constexpr void set_fill(Char c) { fill_ = c; }
    constexpr void set_align_code(AlignCode a) { align_ = a; }
    constexpr AlignCode align_code() const { return align_; }
    constexpr void set_width(Option<usize> w) { width_ = w; }
    constexpr void set_precision(Option<usize> p) { precision_ = p; }

    /// The sink, for adapters that wrap it.
    constexpr Write& sink() const { return *buf_; }
    /// A formatter with the same options that writes to `sink` instead.
    constexpr Formatter with_sink(Write& sink) const {
        Formatter f = *this;
        f.buf_ = &sink;
        return f;
    }

    // Debug builders (quor/core/fmt/builders.hpp). Each writes the opening
    // text at once; the builder's `finish` returns the first failure.
    /// "Name { a: 1, b: 2 }", pretty: one field per line.
    QUOR_API builders::DebugStruct debug_struct(Str name);
    /// "Name(1, 2)"; an unnamed one-field tuple prints "(1,)".
    QUOR_API builders::DebugTuple debug_tuple(Str name);
    /// "[1, 2]".
    QUOR_API builders::DebugList debug_list();
    /// "{1, 2}".
    QUOR_API builders::DebugSet debug_set();
    /// "{k: v, k2: v2}".
    QUOR_API builders::DebugMap debug_map();

    // One-call forms: build, add the fields in order, finish. Values are
    // shown with their Debug forms; an ArgumentV1 is shown through its own
    // function.
    QUOR_API Result debug_struct_field1_finish(Str name, Str name1, const ArgumentV1& value1);
    QUOR_API Result debug_struct_field2_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                               const ArgumentV1& value2);
    QUOR_API Result debug_struct_field3_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                               const ArgumentV1& value2, Str name3, const ArgumentV1& value3);
    QUOR_API Result debug_struct_field4_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                               const ArgumentV1& value2, Str name3, const ArgumentV1& value3,
                                               Str name4, const ArgumentV1& value4);
    QUOR_API Result debug_struct_field5_finish(Str name, Str name1, const ArgumentV1& value1, Str name2,
                                               const ArgumentV1& value2, Str name3, const ArgumentV1& value3,
                                               Str name4, const ArgumentV1& value4, Str name5,
                                               const ArgumentV1& value5);
    /// Panics with an equality assertion, before writing anything, when the
    /// two arrays differ in length.
    QUOR_API Result debug_struct_fields_finish(Str name, Slice<const Str> names, Slice<const ArgumentV1> values,
                                               const Location& loc = Location::caller());
    QUOR_API Result debug_tuple_field1_finish(Str name, const ArgumentV1& value1);
    QUOR_API Result debug_tuple_field2_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2);
    QUOR_API Result debug_tuple_field3_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2,
                                              const ArgumentV1& value3);
    QUOR_API Result debug_tuple_field4_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2,
                                              const ArgumentV1& value3, const ArgumentV1& value4);
    QUOR_API Result debug_tuple_field5_finish(Str name, const ArgumentV1& value1, const ArgumentV1& value2,
                                              const ArgumentV1& value3, const ArgumentV1& value4,
                                              const ArgumentV1& value5);
    QUOR_API Result debug_tuple_fields_finish(Str name, Slice<const ArgumentV1> values);

    template <class T1>
    Result debug_struct_field1_finish(Str name, Str n1, const T1& v1) {
        return debug_struct_field1_finish(name, n1, ArgumentV1::debug(v1));
    }
    template <class T1, class T2>
    Result debug_struct_field2_finish(Str name, Str n1, const T1& v1, Str n2, const T2& v2) {
        return debug_struct_field2_finish(name, n1, ArgumentV1::debug(v1), n2, ArgumentV1::debug(v2));
    }
    template <class T1, class T2, class T3>
    Result debug_struct_field3_finish(Str name, Str n1, const T1& v1, Str n2, const T2& v2, Str n3, const T3& v3) {
        return debug_struct_field3_finish(name, n1, ArgumentV1::debug(v1), n2, ArgumentV1::debug(v2), n3,
                                          ArgumentV1::debug(v3));
    }
    template <class T1, class T2, class T3, class T4>
    Result debug_struct_field4_finish(Str name, Str n1, const T1& v1, Str n2, const T2& v2, Str n3, const T3& v3,
                                      Str n4, const T4& v4) {
        return debug_struct_field4_finish(name, n1, ArgumentV1::debug(v1), n2, ArgumentV1::debug(v2), n3,
                                          ArgumentV1::debug(v3), n4, ArgumentV1::debug(v4));
    }
    template <class T1, class T2, class T3, class T4, class T5>
    Result debug_struct_field5_finish(Str name, Str n1, const T1& v1, Str n2, const T2& v2, Str n3, const T3& v3,
                                      Str n4, const T4& v4, Str n5, const T5& v5) {
        return debug_struct_field5_finish(name, n1, ArgumentV1::debug(v1), n2, ArgumentV1::debug(v2), n3,
                                          ArgumentV1::debug(v3), n4, ArgumentV1::debug(v4), n5,
                                          ArgumentV1::debug(v5));
    }
    template <class T1>
    Result debug_tuple_field1_finish(Str name, const T1& v1) {
        return debug_tuple_field1_finish(name, ArgumentV1::debug(v1));
    }
    template <class T1, class T2>
    Result debug_tuple_field2_finish(Str name, const T1& v1, const T2& v2) {
        return debug_tuple_field2_finish(name, ArgumentV1::debug(v1), ArgumentV1::debug(v2));
    }
    template <class T1, class T2, class T3>
    Result debug_tuple_field3_finish(Str name, const T1& v1, const T2& v2, const T3& v3) {
        return debug_tuple_field3_finish(name, ArgumentV1::debug(v1), ArgumentV1::debug(v2), ArgumentV1::debug(v3));
    }
    template <class T1, class T2, class T3, class T4>
    Result debug_tuple_field4_finish(Str name, const T1& v1, const T2& v2, const T3& v3, const T4& v4) {
        return debug_tuple_field4_finish(name, ArgumentV1::debug(v1), ArgumentV1::debug(v2), ArgumentV1::debug(v3),
                                         ArgumentV1::debug(v4));
    }
    template <class T1, class T2, class T3, class T4, class T5>
    Result debug_tuple_field5_finish(Str name, const T1& v1, const T2& v2, const T3& v3, const T4& v4,
                                     const T5& v5) {
        return debug_tuple_field5_finish(name, ArgumentV1::debug(v1), ArgumentV1::debug(v2), ArgumentV1::debug(v3),
                                         ArgumentV1::debug(v4), ArgumentV1::debug(v5));
    }

   private:
    Write* buf_;
    Option<usize> width_;
    Option<usize> precision_;
    u32 flags_ = 0;
    Char fill_ = U' ';
    AlignCode align_ = AlignCode::Unknown;
};

}  // namespace quor::core::fmt

#include <quor/core/fmt/builders.hpp>
