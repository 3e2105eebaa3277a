/*
 * Turns the text of a request body into JSON and reads typed, range-checked values out of it. The
 * text goes through parseRequestBody; a RequestFields object built over the result refuses unknown
 * fields, and its getters then check one field at a time. The object holds a reference to the
 * JSON, so the parsed body has to live at least as long as it does. Bad input ends in a BadRequest
 * whose message quotes the value through describe where that helps.
 */
#include "request_fields.hpp"

#include <charconv>
#include <cmath>

namespace omra::serve {

// A lasting object for body_ to refer to when the body is null; a temporary would leave the
// reference dangling.
const json RequestFields::empty_ = json::object();

json parseRequestBody(std::string_view text) {
    if (text.empty()) return json::object();
    // The parser itself keeps no recursion, but whatever walks the value
    // later may: a body nested deeper than any request is refused here.
    const json::parser_callback_t depthCap = [](int depth, json::parse_event_t event, json &) {
        // The parser reports the depth before it enters the new level, so the outermost object
        // starts at 0. With a cap of 32, 32 nested levels pass and the start of the 33rd is
        // refused.
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= maxBodyDepth)
            throw BadRequest("the request body is nested deeper than " +
                             std::to_string(maxBodyDepth) + " levels");
        // True keeps the value; false would silently drop it from the result.
        return true;
    };
    // The depth cap's BadRequest is not a json::exception, so it passes this catch with its own
    // message.
    try {
        return json::parse(text.begin(), text.end(), depthCap);
    } catch (const json::exception &e) {
        // Syntax, ill-formed UTF-8 and numbers out of a double's range alike.
        throw BadRequest(std::string("the request body is no JSON: ") + e.what());
    }
}

std::string describe(const json &value) {
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    if (value.is_string()) {
        const std::string &s = value.get_ref<const std::string &>();
        // Lengths count bytes: 40 are shown whole, 41 become the first 40 and dots.
        return s.size() <= 40 ? "'" + s + "'" : "'" + s.substr(0, 40) + "...'";
    }
    return value.dump();  // a number, true, false or null: a few characters
}

std::int64_t wholeNumber(const json &value, const std::string &what, std::int64_t min,
                         std::int64_t max) {
    const std::string range = " (" + std::to_string(min) + ".." + std::to_string(max) + ")";
    std::int64_t n = 0;
    if (value.is_number_integer()) {
        // Tested before the signed read below, which would turn 9223372036854775808 into a
        // negative number that might lie within min..max.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            throw BadRequest(what + ": " + describe(value) + " is out of range" + range);
        n = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 passes as 3, while 3.5 is refused. The 9.0e15 limit lies below 2^53, where a double
        // still holds each whole number exactly, and keeps the cast to 64 bits from overflowing.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
            throw BadRequest(what + ": " + describe(value) + " is not a whole number");
        n = std::int64_t(d);
    } else if (value.is_string()) {
        const std::string &s = value.get_ref<const std::string &>();
        std::string_view digits = s;
        int base = 10;
        // "0x1F" becomes "1F" in base 16 and gives 31. A bare "0x" stays decimal: parsing stops at
        // the x and the end test below refuses it.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
            base = 16;
        }
        // from_chars skips no blanks and stops at the first character it can't use, so comparing
        // end with the end of the text is what refuses "12ab".
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            throw BadRequest(what + ": '" + s + "' is not a number (0x.. hexadecimal, else decimal)");
    } else {
        throw BadRequest(what + ": " + describe(value) + " is not a number");
    }
    if (n < min || n > max)
        throw BadRequest(what + ": " + std::to_string(n) + " is out of range" + range);
    return n;
}

// A field outside `known` fails the whole request, so a misspelt optional field can't quietly fall
// back to its default. A new field must be added to the caller's list before a getter can see it.
RequestFields::RequestFields(const json &body, std::initializer_list<const char *> known)
    : body_(body.is_null() ? empty_ : body) {
    if (!body_.is_object()) throw BadRequest("the request body must be a JSON object");
    for (const auto &[key, value] : body_.items()) {
        bool found = false;
        for (const char *k : known) found = found || key == k;
        if (!found) {
            std::string list;
            for (const char *k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            throw BadRequest("unknown field '" + key + "'" +
                             (list.empty() ? "; this request takes none" : "; known: " + list));
        }
    }
}

// A field given as null counts as absent, and the getters that test has() follow that rule.
bool RequestFields::has(const std::string &name) const {
    return body_.contains(name) && !body_.at(name).is_null();
}

// Unlike the other getters this doesn't test has(): an absent field throws the JSON library's own
// exception rather than BadRequest, and null is returned as it is.
const json &RequestFields::raw(const std::string &name) const { return body_.at(name); }

std::optional<std::int64_t> RequestFields::integer(const std::string &name, std::int64_t min,
                                                   std::int64_t max) const {
    if (!has(name)) return std::nullopt;
    return wholeNumber(body_.at(name), name, min, max);
}

// The fallback is not checked against min..max.
std::int64_t RequestFields::integer(const std::string &name, std::int64_t min, std::int64_t max,
                                    std::int64_t fallback) const {
    return integer(name, min, max).value_or(fallback);
}

std::optional<double> RequestFields::real(const std::string &name, double min, double max) const {
    if (!has(name)) return std::nullopt;
    const json &v = body_.at(name);
    double d = 0;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        const std::string &s = v.get_ref<const std::string &>();
        // Text such as "1e3" gives 1000. from_chars also takes "inf" and "nan", which the finite
        // test below refuses.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size())
            throw BadRequest(name + ": '" + s + "' is not a number");
    } else {
        throw BadRequest(name + ": " + describe(v) + " is not a number");
    }
    // NaN compares false with both limits, so the range tests alone would let it through.
    if (!std::isfinite(d) || d < min || d > max) {
        throw BadRequest(name + ": " + json(d).dump() + " is out of range (" + json(min).dump() +
                         ".." + json(max).dump() + ")");
    }
    return d;
}

bool RequestFields::flag(const std::string &name, bool fallback) const {
    if (!has(name)) return fallback;
    const json &v = body_.at(name);
    // Only JSON true and false count; 1 or "true" is refused.
    if (!v.is_boolean()) throw BadRequest(name + ": " + describe(v) + " is not true or false");
    return v.get<bool>();
}

std::optional<std::string> RequestFields::text(const std::string &name) const {
    if (!has(name)) return std::nullopt;
    const json &v = body_.at(name);
    if (!v.is_string()) throw BadRequest(name + ": " + describe(v) + " is not a text");
    return v.get<std::string>();
}

// Absent, null and empty text give the same "missing" error; a wrong type is reported by text().
std::string RequestFields::requiredText(const std::string &name) const {
    auto t = text(name);
    if (!t || t->empty()) throw BadRequest(name + ": missing");
    return *t;
}

// The result refers into the request body and is valid only as long as that body.
const json &RequestFields::array(const std::string &name) const {
    if (!has(name)) throw BadRequest(name + ": missing");
    const json &v = body_.at(name);
    if (!v.is_array() || v.empty()) throw BadRequest(name + ": expected a non-empty list");
    return v;
}

}  // namespace omra::serve
