// A pull reader over one JSON document held whole in memory. It applies the lexical rules
// (blanks, literals, the number model, string escapes, UTF-8 in decoded strings), keeps the
// nesting budget, and stops at the first fault, which it keeps with its line and column.
// Every operation returns false once it has recorded a failure; nothing is read after that.
// It keeps no state beyond the one document and never bounds the input's size: callers bound
// what they hand it.
#pragma once

#include "support/bytes.h"

#include "json/failure.h"
#include "json/value.h"
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::json {

// The kind of value that begins at the reader's position.
enum class Token : std::uint8_t { Null, Boolean, Number, String, Array, Object };

class Reader {
public:
    // The 128th array or object open at the same time is refused: at most 127 levels.
    static constexpr int k_nesting_budget = 128;

    explicit Reader(std::string_view input) : m_data(input) {}
    explicit Reader(ByteView input) : m_data(as_text(input)) {}

    // Skips blanks and tells which kind of value begins next. Fails at the end of the input
    // or at a byte that cannot begin a value.
    [[nodiscard]] bool peek_token(Token& token);

    // Each reads one value of its kind at the position (after blanks).
    [[nodiscard]] bool read_null();
    [[nodiscard]] bool read_bool(bool& value);
    [[nodiscard]] bool read_number(Number& value);
    [[nodiscard]] bool read_string(std::string& value);
    // Any value, held whole; its arrays and objects take levels of the nesting budget.
    [[nodiscard]] bool read_value(Value& value);
    // Checks one value for well-formedness and drops it: strings are only scanned (escapes
    // well formed, no raw control character, closed), numbers only matched against the
    // grammar. It takes no nesting budget and never recurses, whatever the depth.
    [[nodiscard]] bool skip_value();

    // Arrays. begin_array consumes "[" and takes one level of the budget. next_element is
    // called before each element with `first` (true before the first one); it consumes the
    // separating comma and sets `more`, or consumes "]", gives the level back and clears
    // `more`. finish_fixed_array closes an array whose expected elements were all read:
    // a further element is refused as text after the value.
    [[nodiscard]] bool begin_array();
    [[nodiscard]] bool next_element(bool& first, bool& more);
    [[nodiscard]] bool finish_fixed_array();

    // Objects, in the same way: next_key reads the separating comma, the key (escapes
    // decoded, UTF-8 checked) and the colon. The key's view stays valid until the next call.
    [[nodiscard]] bool begin_object();
    [[nodiscard]] bool next_key(bool& first, bool& more, std::string_view& key);

    // After the document's value: only blanks may follow.
    [[nodiscard]] bool finish_document();

    // Records a failure at the current position (or at `offset`) and returns false.
    bool fail(Fault fault, std::string particulars = {});
    bool fail_at(std::size_t offset, Fault fault, std::string particulars = {});

    bool failed() const { return m_failed; }
    Failure take_failure() { return std::move(m_failure); }
    std::size_t offset() const { return m_pos; }

private:
    void skip_blanks();
    bool at_end() const { return m_pos >= m_data.size(); }
    unsigned char byte() const { return static_cast<unsigned char>(m_data[m_pos]); }
    bool take_level();
    void give_level() { ++m_budget; }

    bool read_literal(std::string_view rest);
    bool scan_number(bool& integral, bool& negative);
    // Decodes a string at the quotation mark. With `scratch` null the string is appended to
    // `out`; with it, `view` points into the input when the string holds no escape.
    bool decode_string(std::string& out);
    bool decode_key(std::string_view& view);
    bool decode_string_tail(std::string& out, std::size_t start);
    bool check_utf8_sequence();
    bool decode_escape(std::string& out);
    bool read_hex4(unsigned& value);
    bool scan_string();
    bool parse_value(Value& value);
    // Arrays and objects open now (1 inside the outermost).
    std::size_t open_level() const;
    bool parse_array(Value& value);
    bool parse_object(Value& value);
    bool expect_key_and_colon_skipping();

    std::string_view m_data;
    std::size_t m_pos = 0;
    int m_budget = k_nesting_budget;
    bool m_failed = false;
    Failure m_failure;
    std::string m_key_scratch;
    // Elements and members of the containers being read, one buffer per nesting level, kept
    // between containers: each container is then allocated once, at its final size, instead
    // of growing step by step (allocation is most of a parse's cost). A deque, so that a
    // deeper level added while a shallower one is in use moves nothing.
    std::deque<std::vector<Value>> m_element_scratch;
    std::deque<std::vector<Object::Member>> m_member_scratch;
    std::vector<std::size_t> m_member_order;
};

// Reads a whole document into a generic value: the last of repeated keys wins, at most 127
// levels of nesting, only blanks after the value. Strings must be valid UTF-8.
[[nodiscard]] ReadResult<Value> parse_json_value_from_text(std::string_view text);
[[nodiscard]] ReadResult<Value> parse_json_value_from_bytes(ByteView bytes);

} // namespace orvane::json
