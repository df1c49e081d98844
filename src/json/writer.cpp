#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace orvane::json {
namespace {

// For each byte below 0x20, the letter of its short escape, or 0 for the \u00XX form.
constexpr std::array<char, 0x20> k_short_escapes = [] {
    std::array<char, 0x20> table{};
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}();

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_compact_value(std::string& out, const Value& value);

void append_compact_array(std::string& out, const Array& elements) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : elements) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        append_compact_value(out, element);
    }
    out.push_back(']');
}

void append_compact_object(std::string& out, const Object& object) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : object) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        append_quoted(out, key);
        out.push_back(':');
        append_compact_value(out, member);
    }
    out.push_back('}');
}

void append_number(std::string& out, const Number& number) {
    switch (number.kind()) {
    case Number::Kind::Unsigned:
        append_integer(out, number.as_unsigned());
        return;
    case Number::Kind::Signed:
        append_integer(out, number.as_signed());
        return;
    case Number::Kind::Float:
        append_float(out, number.as_float());
        return;
    }
}

void append_compact_value(std::string& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        out.append("null");
        return;
    case Value::Kind::Boolean:
        out.append(*value.if_bool() ? "true" : "false");
        return;
    case Value::Kind::Number:
        append_number(out, *value.if_number());
        return;
    case Value::Kind::String:
        append_quoted(out, *value.if_string());
        return;
    case Value::Kind::Array:
        append_compact_array(out, *value.if_array());
        return;
    case Value::Kind::Object:
        append_compact_object(out, *value.if_object());
        return;
    }
}

} // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        if (c == '"' || c == '\\') {
            out.push_back(static_cast<char>(c));
        } else if (k_short_escapes[c] != 0) {
            out.push_back(k_short_escapes[c]);
        } else {
            constexpr char k_hex[] = "0123456789abcdef";
            out.append("u00");
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_float(std::string& out, double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        const std::string_view digits(buffer, result.ptr - buffer);
        out.append(digits);
        if (digits.find('.') == std::string_view::npos) {
            out.append(".0");
        }
        return;
    }
    // to_chars gives "1.5e-07" or "1e+16": drop the plus sign and the exponent's leading zeros.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, result.ptr - buffer);
    const std::size_t e = text.find('e');
    out.append(text.substr(0, e + 1));
    std::size_t i = e + 1;
    if (text[i] == '-') {
        out.push_back('-');
        ++i;
    } else if (text[i] == '+') {
        ++i;
    }
    while (i + 1 < text.size() && text[i] == '0') {
        ++i;
    }
    out.append(text.substr(i));
}

void append_compact(std::string& out, const Value& value) {
    append_compact_value(out, value);
}

void append_indented(std::string& out, const Value& value) {
    Writer writer(out, Layout::Indented);
    writer.write_value(value);
}

std::string to_compact(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::string to_indented(const Value& value) {
    std::string out;
    append_indented(out, value);
    return out;
}

void Writer::new_line(std::size_t depth) {
    m_out.push_back('\n');
    m_out.append(2 * depth, ' ');
}

void Writer::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_counts.empty()) {
        return;
    }
    if (m_counts.back()++ > 0) {
        m_out.push_back(',');
    }
    if (m_layout == Layout::Indented) {
        new_line(m_counts.size());
    }
}

void Writer::close(char bracket) {
    const std::size_t count = m_counts.back();
    m_counts.pop_back();
    if (m_layout == Layout::Indented && count > 0) {
        new_line(m_counts.size());
    }
    m_out.push_back(bracket);
}

void Writer::write_null() {
    before_value();
    m_out.append("null");
}

void Writer::write_bool(bool value) {
    before_value();
    m_out.append(value ? "true" : "false");
}

void Writer::write_unsigned(std::uint64_t value) {
    before_value();
    append_integer(m_out, value);
}

void Writer::write_signed(std::int64_t value) {
    before_value();
    append_integer(m_out, value);
}

void Writer::write_float(double value) {
    if (!std::isfinite(value)) {
        write_null();
        return;
    }
    before_value();
    append_float(m_out, value);
}

void Writer::write_number(const Number& value) {
    before_value();
    append_number(m_out, value);
}

void Writer::write_string(std::string_view value) {
    before_value();
    append_quoted(m_out, value);
}

void Writer::write_value(const Value& value) {
    if (m_layout == Layout::Compact) {
        before_value();
        append_compact_value(m_out, value);
        return;
    }
    switch (value.kind()) {
    case Value::Kind::Array:
        begin_array();
        for (const auto& element : *value.if_array()) {
            write_value(element);
        }
        end_array();
        return;
    case Value::Kind::Object:
        begin_object();
        for (const auto& [key, member] : *value.if_object()) {
            write_key(key);
            write_value(member);
        }
        end_object();
        return;
    default:
        before_value();
        append_compact_value(m_out, value);
        return;
    }
}

void Writer::begin_object() {
    before_value();
    m_out.push_back('{');
    m_counts.push_back(0);
}

void Writer::write_key(std::string_view key) {
    before_value();
    append_quoted(m_out, key);
    m_out.push_back(':');
    if (m_layout == Layout::Indented) {
        m_out.push_back(' ');
    }
    m_after_key = true;
}

void Writer::end_object() {
    close('}');
}

void Writer::begin_array() {
    before_value();
    m_out.push_back('[');
    m_counts.push_back(0);
}

void Writer::end_array() {
    close(']');
}

} // namespace orvane::json
