/*
 * Takes an update URL apart, refuses what is not a plain https address, puts the parts together
 * again and works out the gauge. parse goes from the length and scheme to the path, then the host
 * and the port, and stops at the first fault with a message. text() builds the URL anew from the
 * parsed parts, so what it returns for a parsed URL holds only pieces that passed these checks.
 */
#include "JgxUpdate.h"

#include <cctype>
#include <cstdint>

#include "JgxConstants.h"

namespace jelvan {

namespace {

// The cast matters here and in the tests below: the ctype functions are undefined for negative
// values, which a plain char above 0x7F may have.
bool hostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}
bool ipv6Char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}
// Characters a path may carry as they are; anything else (spaces, quotes,
// control bytes, non-ASCII) must come percent-encoded.
bool pathChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
    switch (c) {
        case '/': case '-': case '.': case '_': case '~': case '%': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '?':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string JgxUpdateUrl::text() const {
    std::string t = "https://" + host;
    if (port != 443) t += ":" + std::to_string(port);
    return t + path;
}

bool JgxUpdateUrl::parse(const std::string& url, JgxUpdateUrl& out, std::string& why) {
    static const std::string kScheme = "https://";
    why.clear();
    if (url.empty()) {
        why = "No update address was given.";
        return false;
    }
    if (url.size() > gx::kUpdateMaxUrlBytes) {
        why = "The update address is too long.";
        return false;
    }
    // Compares the scheme without regard to case. A URL shorter than the scheme gives a shorter
    // string and fails too, so the substr below stays in range.
    std::string lower;
    for (std::size_t i = 0; i < url.size() && i < kScheme.size(); ++i)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    if (lower != kScheme) {
        why = "The update address must start with https:// (updates are only fetched over a verified connection).";
        return false;
    }
    const std::string rest = url.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    // Without a slash the whole rest is the authority and the path becomes "/". A query straight
    // after the host thus lands in the host and is refused there.
    const std::string authority = rest.substr(0, slash);
    JgxUpdateUrl u;
    u.path = slash == std::string::npos ? "/" : rest.substr(slash);
    for (char c : u.path) {
        if (!pathChar(c)) {
            why = "The update address holds characters that are not allowed in a URL path.";
            return false;
        }
    }
    if (u.path.find('#') != std::string::npos) {
        why = "The update address holds characters that are not allowed in a URL path.";
        return false;
    }
    // Must come before the split at the colon: user:pw@host would otherwise be read as host "user"
    // with a bad port. An '@' in the path is allowed.
    if (authority.find('@') != std::string::npos) {
        why = "The update address may not carry a user name or password.";
        return false;
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        // A closing bracket at index 1 means "[]", an empty address.
        if (close == std::string::npos || close == 1) {
            why = "The update address has no valid host.";
            return false;
        }
        // The brackets stay in the host, so text() can append a port without mixing its colon with
        // those of the address: [::1]:8443.
        u.host = authority.substr(0, close + 1);
        for (std::size_t i = 1; i < close; ++i) {
            if (!ipv6Char(authority[i])) {
                why = "The update address has no valid host.";
                return false;
            }
        }
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                why = "The update address has no valid host.";
                return false;
            }
            portText = after.substr(1);
            if (portText.empty()) {
                why = "The update address has no valid port.";
                return false;
            }
        }
    } else {
        const std::size_t colon = authority.find(':');
        u.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) {
                why = "The update address has no valid port.";
                return false;
            }
        }
        // The empty test comes first because front() on an empty string is undefined. 253 is the
        // longest a DNS name may be in text form.
        bool ok = !u.host.empty() && u.host.size() <= 253 && u.host.front() != '.' && u.host.front() != '-';
        for (char c : u.host) ok = ok && hostChar(c);
        if (!ok) {
            why = "The update address has no valid host.";
            return false;
        }
    }
    // Empty here means the URL named no port, and the default 443 stays.
    if (!portText.empty()) {
        long port = 0;
        for (char c : portText) {
            // The length test runs before a digit is added, so the number never exceeds 99999 and
            // cannot overflow; 65536 then fails the range test.
            if (!std::isdigit(static_cast<unsigned char>(c)) || portText.size() > 5) {
                why = "The update address has no valid port.";
                return false;
            }
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) {
            why = "The update address has no valid port.";
            return false;
        }
        u.port = static_cast<int>(port);
    }
    // Written only after every check, so a refused URL leaves the caller's value as it was.
    out = u;
    return true;
}

int jgxUpdateGauge(std::uint64_t done, std::int64_t total) {
    if (total <= 0) return -1;
    const std::uint64_t t = static_cast<std::uint64_t>(total);
    // Catches more bytes than announced and keeps the division below 100: 999 of 1000 shows 99,
    // and 100 appears only when everything is there.
    if (done >= t) return 100;
    // A server may announce any length: the product is taken in 128 bits.
    return static_cast<int>((static_cast<unsigned __int128>(done) * 100) / t);
}

}  // namespace jelvan
