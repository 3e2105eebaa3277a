// The fields of a request's JSON body, checked before anything touches the
// bench: a wrong type, a number out of range or a field the request does not
// take is a BadRequest naming the field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace omra::serve {

using json = nlohmann::ordered_json;

class BadRequest : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Nesting a request body may have: the page's deepest is three levels.
inline constexpr int maxBodyDepth = 32;

// A request body as JSON; empty text is an empty object. Anything else
// that is not JSON (bad syntax, ill-formed UTF-8, a number beyond a double,
// nesting deeper than maxBodyDepth) is a BadRequest.
json parseRequestBody(std::string_view text);

// A value as a message names it: scalars as written, a list or an object by
// its kind alone (never serialised, whatever its size or depth).
std::string describe(const json &value);

// A number as JSON gives it, or as text: 0x.. hexadecimal, else decimal.
// Throws BadRequest naming `what` unless it is a whole number in min..max.
std::int64_t wholeNumber(const json &value, const std::string &what, std::int64_t min,
                         std::int64_t max);

class RequestFields {
public:
    // `body` must be a JSON object (null counts as an empty one); `known`
    // lists the fields the request takes.
    RequestFields(const json &body, std::initializer_list<const char *> known);

    bool has(const std::string &name) const;
    std::optional<std::int64_t> integer(const std::string &name, std::int64_t min,
                                        std::int64_t max) const;
    std::int64_t integer(const std::string &name, std::int64_t min, std::int64_t max,
                         std::int64_t fallback) const;
    std::optional<double> real(const std::string &name, double min, double max) const;
    bool flag(const std::string &name, bool fallback = false) const;
    std::optional<std::string> text(const std::string &name) const;
    std::string requiredText(const std::string &name) const;
    const json &array(const std::string &name) const;  // required, non-empty
    const json &raw(const std::string &name) const;

private:
    const json &body_;
    static const json empty_;
};

}  // namespace omra::serve
