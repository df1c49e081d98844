// How each field type is read and written: text, optional values, booleans, the unsigned and
// signed integer widths, UUID text and whole JSON values. A type's codec reads it from a
// document (at a reader's position) or from a generic value, and writes it; a value of the
// wrong kind is refused naming what was found and what the type expects.
#pragma once

#include "support/uuid.h"

#include "json/failure.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::json {

// Every type that can stand in a record field has a Codec specialisation with:
//   static constexpr std::string_view expected;                  // "a string", ...
//   static bool read(Reader&, T&);                               // false: failure recorded
//   static bool read(const Value&, T&, Failure&);                // false: failure set
//   static void write(Writer&, const T&);
template <class T>
struct Codec;

namespace detail {

// Refuses the value at the reader's position as `fault`, saying what was found there and what
// was expected. Reading the value to describe it may itself fail; that failure then stands.
bool refuse_found(Reader& reader, Fault fault, std::string_view expected);
// The same for a generic value.
Failure refuse_value(const Value& value, Fault fault, std::string_view expected);
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", ...
std::string describe(const Value& value);

// Checks a number read for an integer field of range [min, max]: a float is an invalid type,
// an integer outside the range an invalid value. Fills `failure` when refused.
bool check_integer(const Number& number, std::int64_t min, std::uint64_t max,
                   std::string_view expected, Failure& failure);

// The lower-case hyphenated form, without a heap allocation.
std::array<char, 36> uuid_text(const Uuid& uuid);

// The four UUID text forms; on refusal `fault` says what is wrong with the text.
std::optional<Uuid> parse_uuid_text(std::string_view text, std::string& fault);

} // namespace detail

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    static bool read(Reader& reader, std::string& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::String) {
            return detail::refuse_found(reader, Fault::InvalidType, expected);
        }
        return reader.read_string(out);
    }
    static bool read(const Value& value, std::string& out, Failure& failure) {
        const auto* text = value.if_string();
        if (text == nullptr) {
            failure = detail::refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        out = *text;
        return true;
    }
    static void write(Writer& writer, const std::string& value) { writer.write_string(value); }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";
    static bool read(Reader& reader, bool& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::Boolean) {
            return detail::refuse_found(reader, Fault::InvalidType, expected);
        }
        return reader.read_bool(out);
    }
    static bool read(const Value& value, bool& out, Failure& failure) {
        const bool* truth = value.if_bool();
        if (truth == nullptr) {
            failure = detail::refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        out = *truth;
        return true;
    }
    static void write(Writer& writer, bool value) { writer.write_bool(value); }
};

namespace detail {

template <class Integer>
constexpr std::string_view integer_expectation() {
    if constexpr (std::is_same_v<Integer, std::uint8_t>) {
        return "an unsigned 8-bit integer";
    } else if constexpr (std::is_same_v<Integer, std::uint32_t>) {
        return "an unsigned 32-bit integer";
    } else if constexpr (std::is_same_v<Integer, std::uint64_t>) {
        return "an unsigned 64-bit integer";
    } else {
        static_assert(std::is_same_v<Integer, std::int32_t>);
        return "a signed 32-bit integer";
    }
}

template <class Integer>
struct IntegerCodec {
    static constexpr std::string_view expected = integer_expectation<Integer>();
    static constexpr std::int64_t k_min = std::numeric_limits<Integer>::min();
    static constexpr std::uint64_t k_max = std::numeric_limits<Integer>::max();

    static Integer take(const Number& number) {
        return number.is_signed() ? static_cast<Integer>(number.as_signed())
                                  : static_cast<Integer>(number.as_unsigned());
    }
    static bool read(Reader& reader, Integer& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::Number) {
            return refuse_found(reader, Fault::InvalidType, expected);
        }
        Number number;
        if (!reader.read_number(number)) {
            return false;
        }
        Failure failure;
        if (!check_integer(number, k_min, k_max, expected, failure)) {
            return reader.fail(failure.fault, std::move(failure.particulars));
        }
        out = take(number);
        return true;
    }
    static bool read(const Value& value, Integer& out, Failure& failure) {
        const Number* number = value.if_number();
        if (number == nullptr) {
            failure = refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        if (!check_integer(*number, k_min, k_max, expected, failure)) {
            return false;
        }
        out = take(*number);
        return true;
    }
    static void write(Writer& writer, Integer value) {
        if constexpr (std::is_signed_v<Integer>) {
            writer.write_signed(value);
        } else {
            writer.write_unsigned(value);
        }
    }
};

} // namespace detail

template <>
struct Codec<std::uint8_t> : detail::IntegerCodec<std::uint8_t> {};
template <>
struct Codec<std::uint32_t> : detail::IntegerCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : detail::IntegerCodec<std::uint64_t> {};
template <>
struct Codec<std::int32_t> : detail::IntegerCodec<std::int32_t> {};

// Any JSON number, held as a 64-bit float (an integer beyond 2^53 takes the nearest float).
template <>
struct Codec<double> {
    static constexpr std::string_view expected = "a number";
    static double take(const Number& number) {
        if (number.is_float()) {
            return number.as_float();
        }
        return number.is_signed() ? static_cast<double>(number.as_signed())
                                  : static_cast<double>(number.as_unsigned());
    }
    static bool read(Reader& reader, double& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::Number) {
            return detail::refuse_found(reader, Fault::InvalidType, expected);
        }
        Number number;
        if (!reader.read_number(number)) {
            return false;
        }
        out = take(number);
        return true;
    }
    static bool read(const Value& value, double& out, Failure& failure) {
        const Number* number = value.if_number();
        if (number == nullptr) {
            failure = detail::refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        out = take(*number);
        return true;
    }
    static void write(Writer& writer, double value) { writer.write_float(value); }
};

// UUID text: read in any of the four forms, held as 16 bytes, written lower-case hyphenated.
template <>
struct Codec<Uuid> {
    static constexpr std::string_view expected = "a UUID string";
    static bool read(Reader& reader, Uuid& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::String) {
            return detail::refuse_found(reader, Fault::InvalidType, expected);
        }
        std::string text;
        if (!reader.read_string(text)) {
            return false;
        }
        std::string fault;
        const auto uuid = detail::parse_uuid_text(text, fault);
        if (!uuid) {
            return reader.fail(Fault::InvalidUuid, std::move(fault));
        }
        out = *uuid;
        return true;
    }
    static bool read(const Value& value, Uuid& out, Failure& failure) {
        const auto* text = value.if_string();
        if (text == nullptr) {
            failure = detail::refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        std::string fault;
        const auto uuid = detail::parse_uuid_text(*text, fault);
        if (!uuid) {
            failure = Failure{Fault::InvalidUuid, std::move(fault), std::nullopt};
            return false;
        }
        out = *uuid;
        return true;
    }
    static void write(Writer& writer, const Uuid& value) {
        const auto text = detail::uuid_text(value);
        writer.write_string(std::string_view(text.data(), text.size()));
    }
};

// Any JSON value, null included, held whole; its nesting uses the reader's budget.
template <>
struct Codec<Value> {
    static constexpr std::string_view expected = "any JSON value";
    static bool read(Reader& reader, Value& out) { return reader.read_value(out); }
    static bool read(const Value& value, Value& out, Failure&) {
        out = value;
        return true;
    }
    static void write(Writer& writer, const Value& value) { writer.write_value(value); }
};

// An optional field: null gives an empty optional, any other value is read as T. An empty
// optional is written as null.
template <class T>
struct Codec<std::optional<T>> {
    static constexpr std::string_view expected = Codec<T>::expected;
    static bool read(Reader& reader, std::optional<T>& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token == Token::Null) {
            out.reset();
            return reader.read_null();
        }
        T inner{};
        if (!Codec<T>::read(reader, inner)) {
            return false;
        }
        out = std::move(inner);
        return true;
    }
    static bool read(const Value& value, std::optional<T>& out, Failure& failure) {
        if (value.is_null()) {
            out.reset();
            return true;
        }
        T inner{};
        if (!Codec<T>::read(value, inner, failure)) {
            return false;
        }
        out = std::move(inner);
        return true;
    }
    static void write(Writer& writer, const std::optional<T>& value) {
        if (value) {
            Codec<T>::write(writer, *value);
        } else {
            writer.write_null();
        }
    }
};

} // namespace orvane::json
