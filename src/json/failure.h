// The one failure a JSON read ends with: the kind of fault, its particulars and, when the input
// was a document, the line and column at which the reader stopped. Callers replace it with
// their own code or message; only the window shell's argument errors show its text.
#pragma once

#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvane::json {

enum class Fault : std::uint8_t {
    // Lexical and document rules.
    EndInArray,
    EndInObject,
    EndInString,
    EndWhereValueExpected,
    MissingColon,
    MissingCommaOrBracket,
    MisspeltLiteral,
    NoValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidCodePoint,
    ControlCharacter,
    KeyNotString,
    UnpairedSurrogate,
    MisplacedComma,
    TextAfterValue,
    NestingLimit,
    InputTooLarge, // refused before reading: above the caller's bound
    // Record rules; the particulars say what was found and what was expected.
    InvalidType,
    InvalidValue,
    InvalidLength,
    MissingField,
    DuplicateField,
    UnknownField,
    InvalidUuid,
};

struct Position {
    std::size_t line = 1;   // counted from 1
    std::size_t column = 1; // byte of the line at which the reader stopped, counted from 1

    friend bool operator==(const Position&, const Position&) = default;
};

struct Failure {
    Fault fault{};
    std::string particulars;          // empty for faults that need none
    std::optional<Position> position; // absent when read from a generic value

    // One line: the fault, its particulars, and " at line L column C" for a document.
    std::string text() const;
    Error to_error() const { return Error{text()}; }
};

template <class T>
using ReadResult = std::expected<T, Failure>;

} // namespace orvane::json
