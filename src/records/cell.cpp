// Values of result rows, read into the type the store's code asks for.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "records/connection.hpp"

namespace omra::records {

// Builds cells of one type and converts them on reading, so a caller names the type it wants
// whatever the database sent. Each factory sets the type tag and the one member that goes with it,
// and the readers switch on that tag, since the other members keep their defaults. A null cell
// falls through to the default branches.
Cell Cell::integer(std::int64_t v) {
    Cell c;
    c.type_ = Type::Integer;
    c.i_ = v;
    return c;
}
Cell Cell::real(double v) {
    Cell c;
    c.type_ = Type::Real;
    c.d_ = v;
    return c;
}
Cell Cell::text(std::string v) {
    Cell c;
    c.type_ = Type::Text;
    c.s_ = std::move(v);
    return c;
}
Cell Cell::bytes(std::string v) {
    Cell c;
    c.type_ = Type::Bytes;
    c.s_ = std::move(v);
    return c;
}

std::int64_t Cell::i64() const {
    switch (type_) {
    case Type::Integer: return i_;
    case Type::Real: return std::int64_t(d_);
    case Type::Text: {
        std::int64_t v = 0;
        // Reads the leading integer and stops at the first other character, so "12.5" gives 12.
        // Text without a number, or one too large, leaves v at 0.
        std::from_chars(s_.data(), s_.data() + s_.size(), v);
        return v;
    }
    default: return 0;
    }
}

double Cell::f64() const {
    switch (type_) {
    case Type::Integer: return double(i_);
    case Type::Real: return d_;
    case Type::Text:
        // PostgreSQL spells them so; strtod reads both.
        if (s_ == "NaN") return std::numeric_limits<double>::quiet_NaN();
        return std::strtod(s_.c_str(), nullptr);
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

std::string Cell::str() const {
    switch (type_) {
    case Type::Integer: return std::to_string(i_);
    case Type::Real: return std::to_string(d_);
    case Type::Text:
    case Type::Bytes: return s_;
    default: return {};
    }
}

std::string Cell::blob() const {
    if (type_ != Type::Bytes) return s_;
    // PostgreSQL's text form of bytea: \x and two hex digits a byte.
    if (s_.size() >= 2 && s_[0] == '\\' && s_[1] == 'x') {
        // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
        auto nibble = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
        std::string out;
        out.reserve((s_.size() - 2) / 2);
        // Starts past the prefix and takes digits in pairs: "\x4f" gives 4 << 4 | 15 = 79, the
        // letter O.
        for (std::size_t i = 2; i + 1 < s_.size(); i += 2)
            out.push_back(char(nibble(s_[i]) << 4 | nibble(s_[i + 1])));
        return out;
    }
    return s_;
}

}  // namespace omra::records
