// The error value every fallible operation of the program returns. Where the system hands a
// text to the web interface or a caller (a code such as "CACHE_BUSY" or a Chinese sentence),
// that text is the whole error: callers pass it on unchanged or replace it with their own.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane {

struct Error {
    std::string text;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

} // namespace orvane
