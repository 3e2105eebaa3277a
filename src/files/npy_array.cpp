#include "files/npy_array.hpp"

#include <cctype>
#include <charconv>
#include <vector>

namespace omra::files {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The text after `'key':` in the header's dictionary, up to the end of the
// value (a quoted string, a parenthesised tuple or a word).
bool dictValue(std::string_view dict, std::string_view key, std::string_view &value) {
    for (const char quote : {'\'', '"'}) {
        std::string pattern(1, quote);
        pattern.append(key).push_back(quote);
        const auto at = dict.find(pattern);
        if (at == std::string_view::npos) continue;
        std::string_view rest = dict.substr(at + pattern.size());
        rest = trim(rest);
        if (rest.empty() || rest.front() != ':') return false;
        rest = trim(rest.substr(1));
        if (rest.empty()) return false;
        std::size_t end;
        if (rest.front() == '\'' || rest.front() == '"') {
            end = rest.find(rest.front(), 1);
            if (end == std::string_view::npos) return false;
            value = rest.substr(1, end - 1);
        } else if (rest.front() == '(') {
            end = rest.find(')');
            if (end == std::string_view::npos) return false;
            value = rest.substr(1, end - 1);
        } else {
            end = rest.find_first_of(",}");
            value = trim(rest.substr(0, end));
        }
        return true;
    }
    return false;
}

bool parseShape(std::string_view text, std::vector<std::size_t> &dims) {
    while (true) {
        text = trim(text);
        if (text.empty()) return true;
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc()) return false;
        dims.push_back(n);
        text = trim(text.substr(std::size_t(end - text.data())));
        if (text.empty()) return true;
        if (text.front() != ',') return false;
        text.remove_prefix(1);
    }
}

}  // namespace

bool parseNpyHeader(std::string_view bytes, NpyHeader &h, std::string &error) {
    if (bytes.substr(0, 6) != npyMagic) {
        error = "the .npy magic bytes";
        return false;
    }
    if (bytes.size() < 10) {
        error = "a whole .npy header";
        return false;
    }
    const unsigned major = static_cast<unsigned char>(bytes[6]);
    std::size_t length = 0, start = 0;
    if (major == 1) {
        length = std::size_t(static_cast<unsigned char>(bytes[8])) |
                 std::size_t(static_cast<unsigned char>(bytes[9])) << 8;
        start = 10;
    } else if (major == 2 || major == 3) {
        if (bytes.size() < 12) {
            error = "a whole .npy header";
            return false;
        }
        for (int i = 0; i < 4; ++i)
            length |= std::size_t(static_cast<unsigned char>(bytes[8 + std::size_t(i)])) << (8 * i);
        start = 12;
    } else {
        error = ".npy format version 1, 2 or 3";
        return false;
    }
    if (bytes.size() < start + length) {
        error = "a whole .npy header";
        return false;
    }
    const std::string_view dict = bytes.substr(start, length);
    h.dataOffset = start + length;

    std::string_view descr, fortran, shape;
    if (!dictValue(dict, "descr", descr) || !dictValue(dict, "fortran_order", fortran) ||
        !dictValue(dict, "shape", shape)) {
        error = "a .npy header with descr, fortran_order and shape";
        return false;
    }
    if (descr.size() < 3 || (descr[0] != '<' && descr[0] != '>' && descr[0] != '|' && descr[0] != '=')) {
        error = "an integer or float dtype, not '" + std::string(descr) + "'";
        return false;
    }
    h.bigEndian = descr[0] == '>';
    switch (descr[1]) {
    case 'i': h.kind = NpyKind::signedInteger; break;
    case 'u': h.kind = NpyKind::unsignedInteger; break;
    case 'f': h.kind = NpyKind::floating; break;
    default:
        error = "an integer or float dtype, not '" + std::string(descr) + "'";
        return false;
    }
    std::size_t bytesPerItem = 0;
    const auto [end, ec] = std::from_chars(descr.data() + 2, descr.data() + descr.size(), bytesPerItem);
    const bool sized = ec == std::errc() && end == descr.data() + descr.size();
    const bool known = h.kind == NpyKind::floating
                           ? (bytesPerItem == 4 || bytesPerItem == 8)
                           : (bytesPerItem == 1 || bytesPerItem == 2 || bytesPerItem == 4 || bytesPerItem == 8);
    if (!sized || !known) {
        error = "an integer or float dtype, not '" + std::string(descr) + "'";
        return false;
    }
    h.itemBytes = bytesPerItem;
    if (fortran == "True") h.fortranOrder = true;
    else if (fortran == "False") h.fortranOrder = false;
    else {
        error = "fortran_order True or False";
        return false;
    }
    std::vector<std::size_t> dims;
    if (!parseShape(shape, dims) || dims.empty() || dims.size() > 2) {
        error = "a 1-D or 2-D array";
        return false;
    }
    h.rows = dims[0];
    h.columns = dims.size() == 2 ? dims[1] : 1;
    return true;
}

std::string npyUint16Header(std::size_t count) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a literal added to a temporary string.
    std::string dict = "{'descr': '<u2', 'fortran_order': False, 'shape': (";
    dict += std::to_string(count);
    dict += ",), }";
    // Magic, version 1.0, a 2-byte length, the dictionary, spaces and '\n'.
    const std::size_t unpadded = 10 + dict.size() + 1;
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict.push_back('\n');
    std::string out(npyMagic);
    out.push_back('\x01');
    out.push_back('\x00');
    out.push_back(char(dict.size() & 0xFF));
    out.push_back(char(dict.size() >> 8));
    return out + dict;
}

}  // namespace omra::files
