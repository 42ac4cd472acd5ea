/*
 * Turns the user's choice into the values the dialog acts on, and makes network texts fit to show
 * on one line. Both labels go through jgxPeerText, which decodes UTF-8 character by character and
 * never fails: what it cannot show becomes '?'. The random helpers fold numbers from a caller's
 * source into character ranges.
 */
#include "JgxIncoming.h"

#include <cstdint>

#include "JgxConstants.h"

namespace jelvan {

JgxIncomingAnswer jgxIncomingAnswer(bool yes, bool askTicked) {
    // An unticked ask box together with Yes is the one case that switches the question off.
    if (yes) return JgxIncomingAnswer{true, true, 0, 1, !askTicked, "unable to launch server."};
    // No never changes the ask setting: only a run the user allowed may
    // stop the question.
    return JgxIncomingAnswer{false, true, -1, 0, false, "unable to send reply."};
}

std::string jgxPeerText(const std::string& raw, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < raw.size()) {
        // Tested only while input is left, so a text of exactly maxChars gets no dots; with a
        // limit of 3, "abcd" gives "abc...".
        if (chars == maxChars) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        // A sequence running past the end is refused before its later bytes are read.
        bool ok = len > 0 && len <= raw.size() - i;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(raw[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are no text.
        static const std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // The bytes C0 AF decode to 0x2F, below the two-byte minimum of 0x80, and are refused.
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out += '?';
            // Only the first byte is skipped, so good text right behind a broken sequence
            // survives: E2 followed by 'A' gives "?A".
            i += 1;
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
            out += '?';
            i += len;
        } else {
            out.append(raw, i, len);
            i += len;
        }
        ++chars;
    }
    return out;
}

std::string jgxRequesterLabel(const std::string& requester) {
    return "Request From: " + jgxPeerText(requester, gx::kPeerTextMaxChars);
}

std::string jgxApplicationLabel(const std::string& application) {
    return "Application Name: " + jgxPeerText(application, gx::kPeerTextMaxChars);
}

std::string jgxRandomAlnum(std::size_t n, const std::function<int()>& rnd) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The shifts jump the gaps between digits, capitals and small letters: 10 becomes 58, then
        // 65, 'A'; 45 becomes 93, then 99, 'c'.
        int v = rnd() % 122;
        if (v < 0) v = -v;  // a source that gives negatives still yields text
        if (v < 48) v += 48;
        if (v >= 58 && v <= 64) v += 7;
        if (v >= 91 && v <= 96) v += 6;
        s += static_cast<char>(v);
    }
    return s;
}

std::string jgxRandomHex(std::size_t n, const std::function<int()>& rnd) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 0 to 9 give the digits, 10 to 16 give '3' to '9' again, and 17 to 22 give 'A' to 'F'.
        int v = rnd() % 23;
        if (v < 0) v = -v;
        v += (v >= 10 && v <= 16) ? 41 : 48;
        s += static_cast<char>(v);
    }
    return s;
}

}  // namespace jelvan
