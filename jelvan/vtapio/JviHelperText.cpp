/*
 * Cuts raw helper output into bounded lines in one pass; the selecting methods build on that, so
 * they see lines already cleaned and shortened.
 */
#include "JviHelperText.h"

namespace jelvan {

namespace {
// The helpers' programs and script all start with it.
constexpr const char* kOurPrefix = "qubrix-";
}  // namespace

std::vector<std::string> JviHelperText::lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    auto flush = [&] {
        // Dropping empty lines also makes CR LF count as one line end: "a\r\nb" gives two lines.
        if (!line.empty() && out.size() < kMaxLines) out.push_back(line);
        line.clear();
    };
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            flush();
            continue;
        }
        // The excess of a long line is skipped up to its line end, not carried into a new line.
        if (line.size() >= kMaxLineLen) continue;
        const unsigned char u = static_cast<unsigned char>(c);
        line += (u < 0x20 && c != '\t') || u == 0x7F ? ' ' : c;
    }
    flush();
    return out;
}

std::string JviHelperText::ourLines(const std::string& text) {
    std::string joined;
    for (const std::string& l : lines(text)) {
        if (l.rfind(kOurPrefix, 0) != 0) continue;
        joined += (joined.empty() ? "" : "; ") + l;
    }
    return joined;
}

std::string JviHelperText::said(const std::string& text) {
    const std::string ours = ourLines(text);
    if (!ours.empty()) return ours;
    const std::vector<std::string> all = lines(text);
    return all.empty() ? std::string() : all.back();
}

}  // namespace jelvan
