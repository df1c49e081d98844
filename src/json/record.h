// Records with fixed fields, described once by a table: each field's key, member, what an
// absent key gives and whether the array form may end before it, and whether the record
// refuses keys that are not its own. From that table a record is read in its object form
// (keys in any order, a repeated key refused, absent fields filled or refused in declared
// order) or its array form (fields in declared order), from a document, from a reader's
// position or from a generic value, and written with its fields in declared order.
//
// A record type opts in with a function found by argument-dependent lookup:
//
//     constexpr auto describe_record(json::Tag<PendingTeacherRefresh>) {
//         return json::record<PendingTeacherRefresh>("PendingTeacherRefresh", json::Extra::Drop,
//             json::field("token_hash", &PendingTeacherRefresh::token_hash),
//             json::field("request_id", &PendingTeacherRefresh::request_id));
//     }
#pragma once

#include "json/codec.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace orvane::json {

template <class T>
struct Tag {};

enum class Extra : std::uint8_t {
    Drop,   // a key that is not the record's own is read for well-formedness and dropped
    Refuse, // such a key refuses the record as soon as it is read
};

struct FieldRules {
    // An absent key gives the member's default value (false, empty text, ...). Fields of an
    // optional type are empty when absent whatever this says.
    bool default_when_absent = false;
    // The array form may end before this field, which then takes its default.
    bool array_may_end = false;
};

inline constexpr FieldRules k_required{};
inline constexpr FieldRules k_defaulted{true, true};

template <class Record, class Member>
struct Field {
    using member_type = Member;
    std::string_view key;
    Member Record::*member;
    FieldRules rules;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      FieldRules rules = k_required) {
    return {key, member, rules};
}

template <class Record, class... Fields>
struct RecordDescription {
    std::string_view name;
    Extra extra;
    std::tuple<Fields...> fields;

    static constexpr std::size_t size = sizeof...(Fields);
};

template <class Record, class... Members>
constexpr auto record(std::string_view name, Extra extra, Field<Record, Members>... fields) {
    static_assert(sizeof...(Members) <= 64);
    return RecordDescription<Record, Field<Record, Members>...>{name, extra, {fields...}};
}

template <class T>
concept DescribedRecord = requires {
    describe_record(Tag<T>{});
};

// A record is read from a JSON object or, field by field in order, from an array. A record
// whose format says "a JSON object" specialises this to true and refuses the array form.
template <class T>
inline constexpr bool k_object_form_only = false;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Field>
using MemberOf = typename std::remove_cvref_t<Field>::member_type;

template <class Record, class Member>
constexpr bool absent_gives_default(const Field<Record, Member>& field) {
    return IsOptional<Member>::value || field.rules.default_when_absent;
}

// Calls fn(field) for the field at runtime index `index`.
template <class Description, class Fn, std::size_t... I>
void with_field_at(const Description& description, std::size_t index, Fn&& fn,
                   std::index_sequence<I...>) {
    (void)((I == index ? (fn(std::get<I>(description.fields)), true) : false) || ...);
}

template <class Description, class Fn>
void with_field(const Description& description, std::size_t index, Fn&& fn) {
    with_field_at(description, index, std::forward<Fn>(fn),
                  std::make_index_sequence<Description::size>());
}

template <class Description>
std::size_t find_key(const Description& description, std::string_view key) {
    std::size_t found = Description::size;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
            ((found == Description::size && fields.key == key ? (found = index, ++index) : ++index),
             ...);
        },
        description.fields);
    return found;
}

template <class Description>
std::string list_keys(const Description& description) {
    std::string keys;
    std::apply(
        [&](const auto&... fields) {
            ((keys += (keys.empty() ? "`" : ", `"), keys += fields.key, keys += '`'), ...);
        },
        description.fields);
    return keys;
}

std::string record_expectation(std::string_view name);
std::string quoted_key(std::string_view key);
std::string length_particulars(std::size_t found, std::size_t expected);
std::string longer_array_particulars(std::size_t found);

// The first absent field that may not be absent, in declared order; size when none.
template <class Description>
std::size_t first_missing(const Description& description, std::uint64_t seen) {
    std::size_t missing = Description::size;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
            ((missing == Description::size && (seen & (std::uint64_t{1} << index)) == 0 &&
                      !absent_gives_default(fields)
                  ? (missing = index, ++index)
                  : ++index),
             ...);
        },
        description.fields);
    return missing;
}

// Whether the array form may end before field `from`: every field from there on allows it.
template <class Description>
bool may_end_before(const Description& description, std::size_t from) {
    bool allowed = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
            ((allowed = allowed && (index++ < from || fields.rules.array_may_end)), ...);
        },
        description.fields);
    return allowed;
}

template <class Description>
std::string_view key_at(const Description& description, std::size_t index) {
    std::string_view key;
    with_field(description, index, [&](const auto& field) { key = field.key; });
    return key;
}

} // namespace detail

template <DescribedRecord R>
struct Codec<R> {
    static constexpr auto description = describe_record(Tag<R>{});
    static constexpr std::string_view expected = description.name;
    using Description = std::remove_cvref_t<decltype(description)>;

    static bool read(Reader& reader, R& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token == Token::Object) {
            return read_object(reader, out);
        }
        if (token == Token::Array && !k_object_form_only<R>) {
            return read_array(reader, out);
        }
        return detail::refuse_found(reader, Fault::InvalidType,
                                    detail::record_expectation(description.name));
    }

    static bool read(const Value& value, R& out, Failure& failure) {
        if (const auto* object = value.if_object()) {
            return read_object(*object, out, failure);
        }
        if (const auto* array = value.if_array(); array != nullptr && !k_object_form_only<R>) {
            return read_array(*array, out, failure);
        }
        failure = detail::refuse_value(value, Fault::InvalidType,
                                       detail::record_expectation(description.name));
        return false;
    }

    static void write(Writer& writer, const R& value) {
        writer.begin_object();
        std::apply(
            [&](const auto&... fields) {
                ((writer.write_key(fields.key),
                  Codec<detail::MemberOf<decltype(fields)>>::write(writer, value.*fields.member)),
                 ...);
            },
            description.fields);
        writer.end_object();
    }

private:
    static bool read_object(Reader& reader, R& out) {
        if (!reader.begin_object()) {
            return false;
        }
        std::uint64_t seen = 0;
        bool first = true;
        bool more = false;
        std::string_view key;
        for (;;) {
            if (!reader.next_key(first, more, key)) {
                return false;
            }
            if (!more) {
                break;
            }
            const std::size_t index = detail::find_key(description, key);
            if (index == Description::size) {
                if (description.extra == Extra::Refuse) {
                    return reader.fail(Fault::UnknownField,
                                       fmt::format("{}, expected one of {}",
                                                   detail::quoted_key(key),
                                                   detail::list_keys(description)));
                }
                if (!reader.skip_value()) {
                    return false;
                }
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << index;
            if ((seen & bit) != 0) {
                return reader.fail(Fault::DuplicateField, detail::quoted_key(key));
            }
            seen |= bit;
            bool ok = false;
            detail::with_field(description, index, [&](const auto& field) {
                ok = Codec<detail::MemberOf<decltype(field)>>::read(reader, out.*field.member);
            });
            if (!ok) {
                return false;
            }
        }
        const std::size_t missing = detail::first_missing(description, seen);
        if (missing != Description::size) {
            return reader.fail(Fault::MissingField,
                               detail::quoted_key(detail::key_at(description, missing)));
        }
        return true;
    }

    static bool read_array(Reader& reader, R& out) {
        if (!reader.begin_array()) {
            return false;
        }
        bool first = true;
        for (std::size_t index = 0; index < Description::size; ++index) {
            bool more = false;
            if (!reader.next_element(first, more)) {
                return false;
            }
            if (!more) {
                if (detail::may_end_before(description, index)) {
                    return true;
                }
                return reader.fail(Fault::InvalidLength,
                                   detail::length_particulars(index, Description::size));
            }
            bool ok = false;
            detail::with_field(description, index, [&](const auto& field) {
                ok = Codec<detail::MemberOf<decltype(field)>>::read(reader, out.*field.member);
            });
            if (!ok) {
                return false;
            }
        }
        return reader.finish_fixed_array();
    }

    static bool read_object(const Object& object, R& out, Failure& failure) {
        std::uint64_t seen = 0;
        for (const auto& [key, member] : object) {
            const std::size_t index = detail::find_key(description, key);
            if (index == Description::size) {
                if (description.extra == Extra::Refuse) {
                    failure = Failure{Fault::UnknownField,
                                      fmt::format("{}, expected one of {}", detail::quoted_key(key),
                                                  detail::list_keys(description)),
                                      std::nullopt};
                    return false;
                }
                continue;
            }
            seen |= std::uint64_t{1} << index;
            bool ok = false;
            detail::with_field(description, index, [&](const auto& field) {
                ok = Codec<detail::MemberOf<decltype(field)>>::read(member, out.*field.member,
                                                                    failure);
            });
            if (!ok) {
                return false;
            }
        }
        const std::size_t missing = detail::first_missing(description, seen);
        if (missing != Description::size) {
            failure =
                Failure{Fault::MissingField,
                        detail::quoted_key(detail::key_at(description, missing)), std::nullopt};
            return false;
        }
        return true;
    }

    static bool read_array(const Array& array, R& out, Failure& failure) {
        for (std::size_t index = 0; index < Description::size; ++index) {
            if (index == array.size()) {
                if (detail::may_end_before(description, index)) {
                    return true;
                }
                failure =
                    Failure{Fault::InvalidLength,
                            detail::length_particulars(index, Description::size), std::nullopt};
                return false;
            }
            bool ok = false;
            detail::with_field(description, index, [&](const auto& field) {
                ok = Codec<detail::MemberOf<decltype(field)>>::read(array[index], out.*field.member,
                                                                    failure);
            });
            if (!ok) {
                return false;
            }
        }
        if (array.size() > Description::size) {
            failure = Failure{Fault::InvalidLength, detail::longer_array_particulars(array.size()),
                              std::nullopt};
            return false;
        }
        return true;
    }
};

// A sequence: a JSON array whose elements are each read as T, in order.
template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view expected = "a sequence";
    static bool read(Reader& reader, std::vector<T>& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::Array) {
            return detail::refuse_found(reader, Fault::InvalidType, expected);
        }
        if (!reader.begin_array()) {
            return false;
        }
        out.clear();
        bool first = true;
        bool more = false;
        for (;;) {
            if (!reader.next_element(first, more)) {
                return false;
            }
            if (!more) {
                return true;
            }
            if (!Codec<T>::read(reader, out.emplace_back())) {
                return false;
            }
        }
    }
    static bool read(const Value& value, std::vector<T>& out, Failure& failure) {
        const auto* array = value.if_array();
        if (array == nullptr) {
            failure = detail::refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        out.clear();
        out.reserve(array->size());
        for (const auto& element : *array) {
            if (!Codec<T>::read(element, out.emplace_back(), failure)) {
                return false;
            }
        }
        return true;
    }
    static void write(Writer& writer, const std::vector<T>& value) {
        writer.begin_array();
        for (const auto& element : value) {
            Codec<T>::write(writer, element);
        }
        writer.end_array();
    }
};

// A keyed map: a JSON object whose members map a key text to a T. A key that occurs again
// replaces what was read under it; the map is held and written in ascending byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view expected = "a map";
    static bool read(Reader& reader, std::map<std::string, T>& out) {
        Token token;
        if (!reader.peek_token(token)) {
            return false;
        }
        if (token != Token::Object) {
            return detail::refuse_found(reader, Fault::InvalidType, expected);
        }
        if (!reader.begin_object()) {
            return false;
        }
        out.clear();
        bool first = true;
        bool more = false;
        std::string_view key;
        for (;;) {
            if (!reader.next_key(first, more, key)) {
                return false;
            }
            if (!more) {
                return true;
            }
            std::string owned_key(key);
            T element{};
            if (!Codec<T>::read(reader, element)) {
                return false;
            }
            out.insert_or_assign(std::move(owned_key), std::move(element));
        }
    }
    static bool read(const Value& value, std::map<std::string, T>& out, Failure& failure) {
        const auto* object = value.if_object();
        if (object == nullptr) {
            failure = detail::refuse_value(value, Fault::InvalidType, expected);
            return false;
        }
        out.clear();
        for (const auto& [key, member] : *object) {
            T element{};
            if (!Codec<T>::read(member, element, failure)) {
                return false;
            }
            out.insert_or_assign(key, std::move(element));
        }
        return true;
    }
    static void write(Writer& writer, const std::map<std::string, T>& value) {
        writer.begin_object();
        for (const auto& [key, element] : value) {
            writer.write_key(key);
            Codec<T>::write(writer, element);
        }
        writer.end_object();
    }
};

// Entry points.

// Reads one T at the reader's position (a value nested in a document being read).
template <class T>
[[nodiscard]] bool read_at(Reader& reader, T& out) {
    return Codec<T>::read(reader, out);
}

// Reads a whole document as one T: blanks, the value, and only blanks after it.
template <class T>
[[nodiscard]] ReadResult<T> read_document(std::string_view text) {
    Reader reader(text);
    T out{};
    if (!Codec<T>::read(reader, out) || !reader.finish_document()) {
        return std::unexpected(reader.take_failure());
    }
    return out;
}

template <class T>
[[nodiscard]] ReadResult<T> read_document(ByteView bytes) {
    return read_document<T>(as_text(bytes));
}

// Reads a T from a generic value (command arguments, records held inside generic values).
template <class T>
[[nodiscard]] ReadResult<T> read_from_value(const Value& value) {
    T out{};
    Failure failure;
    if (!Codec<T>::read(value, out, failure)) {
        return std::unexpected(std::move(failure));
    }
    return out;
}

template <class T>
void write(Writer& writer, const T& value) {
    Codec<T>::write(writer, value);
}

template <class T>
void append_json(std::string& out, const T& value, Layout layout = Layout::Compact) {
    Writer writer(out, layout);
    Codec<T>::write(writer, value);
}

template <class T>
std::string write_compact(const T& value) {
    std::string out;
    append_json(out, value, Layout::Compact);
    return out;
}

template <class T>
std::string write_indented(const T& value) {
    std::string out;
    append_json(out, value, Layout::Indented);
    return out;
}

} // namespace orvane::json
