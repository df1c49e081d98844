// The JSON writer: compact text (no blank anywhere) for everything the program writes, and
// the indented layout (two spaces a level, one member or element a line) for the courseware
// cache index. It appends to a caller's buffer and cannot fail.
#pragma once

#include "json/value.h"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::json {

enum class Layout : std::uint8_t { Compact, Indented };

// A streaming writer for records: the caller opens objects and arrays, writes keys and
// values in order, and the writer places commas, colons, line breaks and indentation.
class Writer {
public:
    explicit Writer(std::string& out, Layout layout = Layout::Compact)
        : m_out(out), m_layout(layout) {}

    void write_null();
    void write_bool(bool value);
    void write_unsigned(std::uint64_t value);
    void write_signed(std::int64_t value);
    // A NaN or infinite float has no JSON form and is written as null.
    void write_float(double value);
    void write_number(const Number& value);
    void write_string(std::string_view value);
    void write_value(const Value& value);

    void begin_object();
    void write_key(std::string_view key);
    void end_object();
    void begin_array();
    void end_array();

private:
    void before_value();
    void close(char bracket);
    void new_line(std::size_t depth);

    std::string& m_out;
    Layout m_layout;
    // Members or elements written so far in each open container.
    std::vector<std::size_t> m_counts;
    bool m_after_key = false;
};

// Whole values.
void append_compact(std::string& out, const Value& value);
void append_indented(std::string& out, const Value& value);
std::string to_compact(const Value& value);
std::string to_indented(const Value& value);

// Pieces the writer is made of, for callers that build text of their own.
void append_quoted(std::string& out, std::string_view text);
// Shortest digits that read back as the same float: plain with ".0" after a whole number for
// zero and magnitudes from 0.00001 up to below 1e16, exponent form (1e16, 1.5e-7) otherwise.
void append_float(std::string& out, double value);

} // namespace orvane::json
