// Writes the copies of the table of status codes (include/omra/status.hpp)
// that other files keep: omra.h's status page and constants, and the
// README's table. Each copy sits between two marker lines of its file.
//
//   status_table check FILE...   exits 1, naming each file whose copy differs
//   status_table write FILE...   rewrites the copies that differ
//
// A file ending in ".h" gets the C form, any other the Markdown table.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "omra/status.hpp"

namespace {

// This text is part of each begin marker, so changing it means the marker lines in the target
// files must be changed by hand too; update finds a block by its exact marker.
constexpr std::string_view updateCommand = "cmake --build --preset debug --target status-table";

struct Markers {
    std::string begin;
    std::string end;
};

// Both markers end in a line break, so a block starts and stops at whole lines.
Markers markersOf(bool header) {
    const std::string command = "`" + std::string(updateCommand) + "`";
    if (header)
        return {"/* The status codes below are generated from include/omra/status.hpp: after a\n"
                " * change there, run " + command + ". */\n",
                "/* End of the generated status codes. */\n"};
    return {"<!-- The table below is generated from include/omra/status.hpp: after a change "
            "there, run " + command + ". -->\n",
            "<!-- End of the generated table. -->\n"};
}

// `text` broken into lines of at most `width` characters at spaces.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t space = text.find(' ', at);
        if (space == std::string_view::npos) space = text.size();
        const std::string_view word = text.substr(at, space - at);
        // The 1 is the space that would join the word to the line. At width 5, "ab cde f" breaks
        // before "cde" (2+1+3 is 6) but keeps "cde f" (3+1+1 is 5). A word longer than the width
        // gets a line to itself, uncut.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        // After the last word this lies one past the text's size, which ends the loop.
        at = space + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The block must end in a line break, because the end marker follows it directly. The same holds
// for markdownBlock.
std::string headerBlock() {
    std::string out =
        "/** @page status_codes Status codes of the library\n"
        " * Every export returns one of these (as the constants OMRA_OK, OMRA_ERR_...),\n"
        " * a device library's status or an errno, as its description says.\n"
        " * <pre>\n"
        " * Code   Meaning\n";
    for (const auto &c : omra::statusCodes) {
        char code[16];
        std::snprintf(code, sizeof code, "%5d", int(c.code));
        bool first = true;
        // The 69 characters follow 10 of prefix (" *", a five-character code and three spaces),
        // which makes lines of at most 79 for words that fit. Continuation lines put five spaces
        // in the code's place to stay aligned.
        for (const auto &line : wrap(c.meaning, 69)) {
            out += std::string(" *") + (first ? code : "     ") + "   " + line + "\n";
            first = false;
        }
    }
    out += " * </pre>\n */\n/** @cond */\n";
    for (const auto &c : omra::statusCodes) {
        // Appended, not added to a temporary: GCC 12 at -O3 warns falsely.
        std::string value = std::to_string(c.code);
        // Parentheses keep a negative value a single operand wherever the macro is expanded.
        if (c.code < 0) {
            value.insert(0, 1, '(');
            value.push_back(')');
        }
        out += "#define " + std::string(c.name) + " " + value + "\n";
    }
    out += "/** @endcond */\n";
    return out;
}

std::string markdownBlock() {
    std::string out = "| Code | Constant | Meaning |\n|---|---|---|\n";
    for (const auto &c : omra::statusCodes)
        out += "| " + std::to_string(c.code) + " | `" + std::string(c.name) + "` | " +
               std::string(c.meaning) + " |\n";
    return out;
}

// A meaning that would break either form.
bool renderable() {
    bool ok = true;
    for (const auto &c : omra::statusCodes) {
        for (std::string_view bad : {"|", "*/", "\n"}) {
            if (c.meaning.find(bad) != std::string_view::npos) {
                std::fprintf(stderr, "status %d: its meaning may not hold \"%s\"\n", int(c.code),
                             bad == "\n" ? "a line break" : std::string(bad).c_str());
                ok = false;
            }
        }
    }
    return ok;
}

// The size is tested first, since the subtraction would wrap for a text shorter than the suffix.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The search goes on behind each match in the source text, never in the output, so turning "\n"
// into "\r\n" does not find its own replacements again.
std::string withLineEnds(const std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(from, at);
        out.append(text, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) return out;
        out += to;
        at = next + from.size();
    }
}

// same also stands for a copy that was just rewritten; main turns the other two into exit status
// 1.
enum class Outcome { same, differs, failed };

Outcome update(const std::string &path, bool write) {
    // Binary mode brings in the line ends as they are on disk, which the CRLF test below depends
    // on.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return Outcome::failed;
    }
    std::string text{std::istreambuf_iterator<char>(in), {}};
    in.close();
    // A checkout with CRLF line ends is compared, and written, as such.
    const bool crlf = text.find("\r\n") != std::string::npos;
    // The markers and blocks use plain "\n", so the text must too before it is searched. One CRLF
    // is enough to mark the file, and a rewrite then ends its lines in CRLF throughout.
    if (crlf) text = withLineEnds(text, "\r\n", "\n");
    const bool header = endsWith(path, ".h");
    const Markers m = markersOf(header);
    const std::size_t begin = text.find(m.begin);
    // The end marker counts only after the begin marker. A missing begin also leaves end at npos,
    // so one test covers both.
    const std::size_t end = begin == std::string::npos ? begin : text.find(m.end, begin);
    if (end == std::string::npos) {
        std::fprintf(stderr, "%s: no lines\n  %s  %s  around the status codes\n", path.c_str(),
                     m.begin.c_str(), m.end.c_str());
        return Outcome::failed;
    }
    const std::size_t from = begin + m.begin.size();
    const std::string block = header ? headerBlock() : markdownBlock();
    if (text.compare(from, end - from, block) == 0) return Outcome::same;
    if (!write) {
        std::fprintf(stderr, "%s: its status codes differ from include/omra/status.hpp; run\n  %s\n",
                     path.c_str(), std::string(updateCommand).c_str());
        return Outcome::differs;
    }
    // Opening empties the file, which is why its text was read into memory and the block found
    // first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // from lies just behind the begin marker and end at the start of the end marker, so both
    // markers survive for the next run.
    const std::string updated = text.substr(0, from) + block + text.substr(end);
    out << (crlf ? withLineEnds(updated, "\n", "\r\n") : updated);
    // Flushing here brings out a write error that the destructor would swallow. It also catches an
    // open that failed.
    if (!out.flush()) {
        std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
        return Outcome::failed;
    }
    std::printf("%s: status codes written\n", path.c_str());
    return Outcome::same;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if ((mode != "check" && mode != "write") || argc < 3) {
        std::fprintf(stderr, "usage: status_table check|write FILE...\n");
        return 2;
    }
    // Checked before the files are touched, so a meaning that cannot be rendered is not written to
    // them.
    if (!renderable()) return 1;
    int status = 0;
    // A file that differs or fails does not stop the loop, so one run reports on each file named.
    for (int i = 2; i < argc; ++i)
        if (update(argv[i], mode == "write") != Outcome::same) status = 1;
    return status;
}
