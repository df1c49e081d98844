/*
 * Turns a Failure into one line of text. The line is a fixed phrase for the fault, then the
 * particulars after a colon when there are any, then the stop position when one was recorded. The
 * phrase table is private to this file and is read only by Failure::text.
 */
#include "json/failure.h"

#include <fmt/format.h>

namespace orvane::json {
namespace {

// The switch has a case for every Fault enumerator. The fallback after it is reached only by a
// value outside the enumeration, such as one cast from an integer.
std::string_view fault_text(Fault fault) {
    switch (fault) {
    case Fault::EndInArray:
        return "end of input inside an array";
    case Fault::EndInObject:
        return "end of input inside an object";
    case Fault::EndInString:
        return "end of input inside a string";
    case Fault::EndWhereValueExpected:
        return "end of input where a value is expected";
    case Fault::MissingColon:
        return "expected a colon after the key";
    case Fault::MissingCommaOrBracket:
        return "expected a comma or a closing bracket";
    case Fault::MisspeltLiteral:
        return "misspelt literal";
    case Fault::NoValue:
        return "expected a value";
    case Fault::InvalidEscape:
        return "invalid escape";
    case Fault::InvalidNumber:
        return "invalid number";
    case Fault::NumberOutOfRange:
        return "number out of range";
    case Fault::InvalidCodePoint:
        return "invalid code point";
    case Fault::ControlCharacter:
        return "control character in a string";
    case Fault::KeyNotString:
        return "object key is not a string";
    case Fault::UnpairedSurrogate:
        return "unpaired surrogate";
    case Fault::MisplacedComma:
        return "misplaced comma";
    case Fault::TextAfterValue:
        return "text after the value";
    case Fault::NestingLimit:
        return "nesting limit reached";
    case Fault::InputTooLarge:
        return "input too large";
    case Fault::InvalidType:
        return "invalid type";
    case Fault::InvalidValue:
        return "invalid value";
    case Fault::InvalidLength:
        return "invalid length";
    case Fault::MissingField:
        return "missing field";
    case Fault::DuplicateField:
        return "duplicate field";
    case Fault::UnknownField:
        return "unknown field";
    case Fault::InvalidUuid:
        return "invalid UUID";
    }
    return "invalid JSON";
}

} // namespace

std::string Failure::text() const {
    std::string line(fault_text(fault));
    if (!particulars.empty()) {
        line += ": ";
        line += particulars;
    }
    // A failure read from a generic value carries no position, so its line ends after the
    // particulars.
    if (position) {
        line += fmt::format(" at line {} column {}", position->line, position->column);
    }
    return line;
}

} // namespace orvane::json
