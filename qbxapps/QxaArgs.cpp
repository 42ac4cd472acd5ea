/*
 * Turns the argument lists of a VNC server, a VNC viewer and a SOCKS program into checked values,
 * and checks the text of a VNC password file. Each parser first has collectOptions sort the
 * arguments into options and positionals, then checks the values one by one and stores them. A
 * failure returns false with the reason in why. Fields are stored as they pass, so after a failure
 * the out structure may be partly filled and must not be used. No state is kept between calls.
 */
#include "QxaArgs.h"

#include <map>

#include "QxaConstants.h"

namespace qubrix {

namespace {

// Accepts ASCII digits only, so signs and blanks fail. Empty text fails too, which keeps std::stoi
// and std::stol below from throwing on it.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Options that take one value, joined ("-p1080") or as the next argument
// ("-p", "1080"). Values are stored by option; a repeat is refused.
bool collectOptions(const std::vector<std::string>& args, const std::vector<std::string>& known, bool joined,
                    std::map<std::string, std::string>& values, std::vector<std::string>& positional,
                    std::string& why) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The test for empty comes first, as a[0] means nothing otherwise. An empty argument
        // counts as positional; a lone "-" goes on and ends as an unknown option.
        if (a.empty() || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        std::string option, value;
        bool haveValue = false;
        // The first match wins. With joined values, an option that begins with another one's name
        // would have to stand before it in known. "-p1080" matches "-p" and leaves "1080" as its
        // value.
        for (const std::string& k : known) {
            if (a == k) {
                option = k;
                break;
            }
            if (joined && a.size() > k.size() && a.compare(0, k.size(), k) == 0) {
                option = k;
                value = a.substr(k.size());
                haveValue = true;
                break;
            }
        }
        if (option.empty()) {
            why = "unknown option: " + a;
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= args.size()) {
                why = "missing value after " + option;
                return false;
            }
            // The next argument is taken as the value even if it starts with "-": "-l" followed by
            // "-p" stores "-p" as the value of -l.
            value = args[++i];
        }
        // emplace() does not overwrite: for a key already present it reports false, which is how a
        // repeat is noticed.
        if (!values.emplace(option, value).second) {
            why = "repeated option: " + option;
            return false;
        }
    }
    return true;
}

// Fetches an option that must be given; out is written only once the address has passed.
bool takeAddress(const std::map<std::string, std::string>& values, const std::string& option, std::string& out,
                 std::string& why) {
    const auto it = values.find(option);
    if (it == values.end()) {
        why = "missing option " + option;
        return false;
    }
    if (!qxaIsDottedQuad(it->second)) {
        why = "bad address after " + option + ": " + it->second;
        return false;
    }
    out = it->second;
    return true;
}

bool takePort(const std::map<std::string, std::string>& values, const std::string& option, std::uint16_t& out,
              std::string& why) {
    const auto it = values.find(option);
    if (it == values.end()) {
        why = "missing option " + option;
        return false;
    }
    if (!qxaParsePort(it->second, out)) {
        why = "bad port after " + option + ": " + it->second;
        return false;
    }
    return true;
}

}  // namespace

bool qxaIsDottedQuad(const std::string& text) {
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.', start);
        const bool last = part == 3;
        // A dot must follow the first three parts and none the fourth: "1.2.3" fails at the third
        // part, "1.2.3.4.5" at the fourth.
        if (last != (dot == std::string::npos)) return false;
        const std::string num = text.substr(start, last ? std::string::npos : dot - start);
        // Digits and length are checked before std::stoi, so it cannot throw. Leading zeros are
        // read as decimal: "010" is 10.
        if (!allDigits(num) || num.size() > 3 || std::stoi(num) > 255) return false;
        // After the last part dot is npos and this wraps to 0, but the loop ends there and start
        // is not read again.
        start = dot + 1;
    }
    return true;
}

bool qxaParsePort(const std::string& text, std::uint16_t& port) {
    // Leading zeros are allowed, but not a length that could overflow.
    if (!allDigits(text) || text.size() > 5) return false;
    // At most 99999 gets here, which fits a long. "00080" gives 80, while "000080" was refused for
    // its length.
    const long value = std::stol(text);
    if (value < 1 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool qxaParseVncServerArgs(const std::vector<std::string>& args, QxaVncServerArgs& out, std::string& why) {
    // "-rfbport 5900" arrives as one argument from the back end.
    std::vector<std::string> split;
    for (const std::string& a : args) {
        const std::size_t blank = a.find(' ');
        // Only this option is split, at its first blank, so a password file path with blanks stays
        // whole.
        if (a.rfind("-rfbport ", 0) == 0 && blank != std::string::npos) {
            split.push_back(a.substr(0, blank));
            split.push_back(a.substr(blank + 1));
        } else {
            split.push_back(a);
        }
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
    if (!collectOptions(split, {"-rfbport", "-interface", "-allow", "-passwordfile"}, false, values, positional, why))
        return false;
    if (!positional.empty()) {
        why = "unexpected argument: " + positional.front();
        return false;
    }
    // The checks stop at the first failure, so why names the first bad option in this order,
    // whatever the order on the command line.
    if (!takePort(values, "-rfbport", out.port, why) || !takeAddress(values, "-interface", out.interfaceIp, why) ||
        !takeAddress(values, "-allow", out.allowIp, why))
        return false;
    const auto pw = values.find("-passwordfile");
    if (pw == values.end() || pw->second.empty()) {
        why = "missing option -passwordfile";
        return false;
    }
    out.passwordFile = pw->second;
    return true;
}

bool qxaParseVncViewerArgs(const std::vector<std::string>& args, QxaVncViewerArgs& out, std::string& why) {
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
    if (!collectOptions(args, {"-passwordfile"}, false, values, positional, why)) return false;
    // Exactly one positional is wanted, the host. The password file is optional, and without it
    // out.passwordFile keeps what the caller had there.
    if (positional.size() != 1) {
        why = "expected one address, got " + std::to_string(positional.size()) + " arguments";
        return false;
    }
    if (!qxaIsDottedQuad(positional.front())) {
        why = "bad address: " + positional.front();
        return false;
    }
    out.host = positional.front();
    const auto pw = values.find("-passwordfile");
    if (pw != values.end()) {
        if (pw->second.empty()) {
            why = "empty value after -passwordfile";
            return false;
        }
        out.passwordFile = pw->second;
    }
    return true;
}

bool qxaParseSocksArgs(const std::vector<std::string>& args, QxaSocksArgs& out, std::string& why) {
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
    // Only this parser accepts joined values, so "-p1080" and "-p" "1080" mean the same here.
    if (!collectOptions(args, {"-p", "-i", "-a", "-l"}, true, values, positional, why)) return false;
    if (!positional.empty()) {
        why = "unexpected argument: " + positional.front();
        return false;
    }
    if (!takePort(values, "-p", out.port, why) || !takeAddress(values, "-i", out.listenIp, why) ||
        !takeAddress(values, "-a", out.allowIp, why))
        return false;
    const auto log = values.find("-l");
    // The log path is optional and taken unchecked, even when empty.
    if (log != values.end()) out.logPath = log->second;
    return true;
}

bool qxaCheckVncPassword(const std::string& fileText, std::string& password, std::string& why) {
    std::string text = fileText;
    // Strips one line end at most: "abc\r\n" becomes "abc", but "abc\n\n" keeps a newline and is
    // refused below.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
        why = "empty password";
        return false;
    }
    // A password that is too long is refused, not cut, so the user learns of it.
    if (text.size() > kQxaVncPasswordMax) {
        why = "password longer than " + std::to_string(kQxaVncPasswordMax) + " characters";
        return false;
    }
    for (const char c : text) {
        // The range leaves out the blank (0x20). Bytes from 0x80 up are refused either way:
        // negative where char is signed, above 0x7e where it is not.
        if (c < 0x21 || c > 0x7e) {
            why = "password holds a character that is not printable ASCII";
            return false;
        }
    }
    password = text;
    return true;
}

}  // namespace qubrix
