// The generic JSON value: null, boolean, number, string, array or object. Objects are kept
// sorted by key in ascending byte order, one member per key, so a value never remembers the
// order its members were read or inserted in, and it is always written in that sorted order.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::json {

// Exactly one of: an unsigned 64-bit integer, a signed 64-bit integer (negative values only),
// a finite 64-bit float. Integers read without fraction or exponent stay integers; everything
// else (fractions, exponents, integers beyond 64 bits, -0) is a float.
class Number {
public:
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };

    constexpr Number() = default;
    static constexpr Number from_unsigned(std::uint64_t value) {
        Number n;
        n.m_kind = Kind::Unsigned;
        n.m_unsigned = value;
        return n;
    }
    // A non-negative value is held as unsigned, so one integer has one representation.
    static constexpr Number from_signed(std::int64_t value) {
        if (value >= 0) {
            return from_unsigned(static_cast<std::uint64_t>(value));
        }
        Number n;
        n.m_kind = Kind::Signed;
        n.m_signed = value;
        return n;
    }
    // The caller guarantees a finite value (Value turns a non-finite one into null).
    static constexpr Number from_float(double value) {
        Number n;
        n.m_kind = Kind::Float;
        n.m_float = value;
        return n;
    }

    constexpr Kind kind() const { return m_kind; }
    constexpr bool is_unsigned() const { return m_kind == Kind::Unsigned; }
    constexpr bool is_signed() const { return m_kind == Kind::Signed; }
    constexpr bool is_float() const { return m_kind == Kind::Float; }
    constexpr std::uint64_t as_unsigned() const { return m_unsigned; }
    constexpr std::int64_t as_signed() const { return m_signed; }
    constexpr double as_float() const { return m_float; }

    // Same kind and same value; floats compare numerically (0.0 equals -0.0).
    friend constexpr bool operator==(const Number& a, const Number& b) {
        if (a.m_kind != b.m_kind) {
            return false;
        }
        switch (a.m_kind) {
        case Kind::Unsigned:
            return a.m_unsigned == b.m_unsigned;
        case Kind::Signed:
            return a.m_signed == b.m_signed;
        case Kind::Float:
            return a.m_float == b.m_float;
        }
        return false;
    }

private:
    Kind m_kind = Kind::Unsigned;
    union {
        std::uint64_t m_unsigned = 0;
        std::int64_t m_signed;
        double m_float;
    };
};

class Value;
class Reader;

// A map from string keys to values, sorted by key in ascending byte order, each key once.
// Held as a sorted vector: lookups are binary searches and reading a document builds it in
// one sort instead of one insertion per member.
class Object {
public:
    using Member = std::pair<std::string, Value>;
    using const_iterator = std::vector<Member>::const_iterator;
    using iterator = std::vector<Member>::iterator;

    Object() = default;
    Object(std::initializer_list<Member> members);

    // Defined below Value: the member type must be complete first.
    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value under an existing key, else inserts the member in its sorted place.
    Value& insert_or_assign(std::string key, Value value);
    bool erase(std::string_view key);

    // Builds an object from members in the order they were read: the last occurrence of a
    // key wins, as it does when members are inserted one by one.
    static Object from_members(std::vector<Member> members);

    friend bool operator==(const Object& a, const Object& b);

private:
    friend class Reader;
    // Members the reader saw in strictly ascending key order, kept as they are. (Defined
    // below Value, like the other members that need it complete.)
    static Object from_sorted_members(std::vector<Member> members);

    std::vector<Member> m_members;
};

using Array = std::vector<Value>;

class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_data(value) {}
    Value(Number value) : m_data(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T value) {
        if constexpr (std::is_signed_v<T>) {
            m_data = Number::from_signed(static_cast<std::int64_t>(value));
        } else {
            m_data = Number::from_unsigned(static_cast<std::uint64_t>(value));
        }
    }
    // A NaN or infinite float has no JSON form: it becomes null.
    Value(double value) {
        if (std::isfinite(value)) {
            m_data = Number::from_float(value);
        }
    }
    Value(std::string value) : m_data(std::move(value)) {}
    Value(std::string_view value) : m_data(std::string(value)) {}
    Value(const char* value) : m_data(std::string(value)) {}
    Value(json::Array value) : m_data(std::move(value)) {}
    Value(json::Object value) : m_data(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Boolean; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Each returns the held value when the value is of that kind, else nullptr.
    const bool* if_bool() const { return std::get_if<bool>(&m_data); }
    const Number* if_number() const { return std::get_if<Number>(&m_data); }
    const std::string* if_string() const { return std::get_if<std::string>(&m_data); }
    const json::Array* if_array() const { return std::get_if<json::Array>(&m_data); }
    const json::Object* if_object() const { return std::get_if<json::Object>(&m_data); }
    std::string* if_string() { return std::get_if<std::string>(&m_data); }
    json::Array* if_array() { return std::get_if<json::Array>(&m_data); }
    json::Object* if_object() { return std::get_if<json::Object>(&m_data); }

    // Makes this an empty string and returns it, for a reader to fill in place.
    std::string& emplace_string() { return m_data.emplace<std::string>(); }

    // Member lookup on an object value; nullptr for a missing key or a value of another kind.
    const Value* find(std::string_view key) const {
        const auto* object = if_object();
        return object ? object->find(key) : nullptr;
    }

    friend bool operator==(const Value& a, const Value& b) { return a.m_data == b.m_data; }

private:
    std::variant<std::monostate, bool, Number, std::string, json::Array, json::Object> m_data;
};

inline std::size_t Object::size() const {
    return m_members.size();
}
inline bool Object::empty() const {
    return m_members.empty();
}
inline Object::const_iterator Object::begin() const {
    return m_members.begin();
}
inline Object::const_iterator Object::end() const {
    return m_members.end();
}
inline Object::iterator Object::begin() {
    return m_members.begin();
}
inline Object::iterator Object::end() {
    return m_members.end();
}
inline Object Object::from_sorted_members(std::vector<Member> members) {
    Object object;
    object.m_members = std::move(members);
    return object;
}

} // namespace orvane::json
