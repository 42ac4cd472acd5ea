/*
 * Turns the text output of programs, logs and /proc files into values a caller can compare, such
 * as log-in steps, buddy lists, counters, sizes and window ids. Nothing is kept between calls and
 * nothing is read or run here: text comes in as a string, and answers go out as return values or
 * through references. Input that does not fit gives false, -1, an empty result or CliStep::None.
 * The buddy checks work on the vector that readBuddyList fills, so that call comes first and has
 * to return true.
 */
#include "QtnText.h"

#include <algorithm>
#include <cstdio>

namespace qtn {

namespace {
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The prefixes qubrix-cli gives lines by the event's category.
const char* const kReplyPrefixes[] = {"WARNING: ", "ERROR: ", "CRITICAL ERROR: ", "INFO: ", "DEBUG: "};
}  // namespace

CliLine classifyCliLine(const std::string& raw) {
    // Line ends go first, because the exact match with "timeout error" and the address test would
    // both fail on a trailing '\r'.
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    CliLine out;
    if (startsWith(line, "[20%]")) {
        out.step = CliStep::Joining;
    } else if (startsWith(line, "[40%]")) {
        out.step = CliStep::Joined;
    } else if (startsWith(line, "[60%]")) {
        out.step = CliStep::LoggedIn;
    } else if (startsWith(line, "[80%]")) {
        out.step = CliStep::Pairing;
    } else if (startsWith(line, "NOTICE: ")) {
        // The log-in's reply at state 8 is the machine's VIPs, at the news' level.
        out.text = line.substr(8);
        out.step = isAddressList(out.text) ? CliStep::Online : CliStep::Notice;
    } else {
        for (const char* p : kReplyPrefixes) {
            if (!startsWith(line, p)) continue;
            out.text = line.substr(std::string(p).size());
            // The phrase decides here, not the level, so an INFO line that holds it gives
            // NoInterface as well.
            out.step = out.text.find("virtual network interface") != std::string::npos ? CliStep::NoInterface
                                                                                          : CliStep::Reply;
            break;
        }
        // Step None means that no prefix above matched. The match is case-sensitive, so "Error" is
        // not the "ERROR: " of the list, and the line is kept whole because there is no prefix to
        // cut.
        if (out.step == CliStep::None && (line == "timeout error" || startsWith(line, "Error"))) {
            out.step = CliStep::Reply;
            out.text = line;
        }
    }
    return out;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Going on at p + 1 counts overlapping matches too: "aa" is found twice in "aaa".
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

bool isAddressList(const std::string& text) {
    if (text.empty()) return false;
    std::size_t at = 0;
    while (true) {
        int parts = 0;
        while (parts < 4) {
            std::size_t digits = 0;
            unsigned value = 0;
            // Three digits at most keep value below 1000. A fourth one then stands where a '.' or
            // ", " is due and fails there, as in "1234.0.0.1".
            while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
                value = value * 10 + static_cast<unsigned>(text[at] - '0');
                ++at;
                ++digits;
            }
            if (digits == 0 || value > 255) return false;
            if (++parts < 4) {
                if (at >= text.size() || text[at] != '.') return false;
                ++at;
            }
        }
        // The text may end only after a complete address; after a trailing ", " the next round
        // finds no digits and returns false.
        if (at == text.size()) return true;
        if (text.compare(at, 2, ", ") != 0) return false;
        at += 2;
    }
}

std::vector<double> pingTimesMs(const std::string& output) {
    std::vector<double> times;
    std::size_t at = 0;
    while ((at = output.find(" time=", at)) != std::string::npos) {
        // Moves past the six characters of " time=", so the loop advances even when no number
        // follows and stod throws. In " time=0.045 ms" stod stops at the blank and gives 0.045.
        at += 6;
        std::size_t used = 0;
        try {
            times.push_back(std::stod(output.substr(at, 16), &used));
        } catch (const std::exception&) {
        }
    }
    return times;
}

bool readBuddyList(const std::string& output, std::vector<ListedBuddy>& users) {
    // The old entries go in any case, and a bad line further down leaves the users read before it
    // in the vector, so the content counts only when the result is true.
    users.clear();
    const std::string header = "My Buddy List:";
    const std::size_t start = output.find(header);
    if (start == std::string::npos) return false;
    const std::string userMark = "    +--- ";
    std::size_t at = output.find('\n', start);
    while (at != std::string::npos && at + 1 < output.size()) {
        const std::size_t from = at + 1;
        at = output.find('\n', from);
        std::string line = output.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Column 4, counted from 0, tells the lines apart: '+' for a user, '|' or a blank for a
        // machine.
        if (line.compare(0, userMark.size(), userMark) == 0) {
            // name, a blank, the status text, "[ME]" for the own user
            ListedBuddy user;
            const std::string rest = line.substr(userMark.size());
            // The blank after the name is required even when no status follows. "bob [ME]" gives
            // the name "bob", me set and an empty status.
            const std::size_t blank = rest.find(' ');
            if (blank == std::string::npos || blank == 0) return false;
            user.name = rest.substr(0, blank);
            std::string status = rest.substr(blank + 1);
            const std::string me = "[ME]";
            if (status.size() >= me.size() && status.compare(status.size() - me.size(), me.size(), me) == 0) {
                user.me = true;
                status.erase(status.size() - me.size());
            }
            user.status = status;
            users.push_back(user);
            continue;
        }
        // "    " + "|" or " " + "     +--- " + location + " [" + VIP + "]", under a user
        const std::string machineMark = "     +--- ";
        // A machine needs a user above it to belong to. The length test asks for 5 + 10 = 15
        // characters before the columns are compared.
        if (users.empty() || line.size() < 5 + machineMark.size() || line.compare(0, 4, "    ") != 0 ||
            (line[4] != '|' && line[4] != ' ') || line.compare(5, machineMark.size(), machineMark) != 0) {
            return false;
        }
        const std::string rest = line.substr(5 + machineMark.size());
        const std::size_t open = rest.rfind(" [");
        if (open == std::string::npos || rest.back() != ']') return false;
        users.back().machines.emplace_back(rest.substr(0, open), rest.substr(open + 2, rest.size() - open - 3));
    }
    return true;
}

// The pointer leads into users and is good only while that vector stays unchanged. Of two entries
// with the same name the first is found.
const ListedBuddy* findListed(const std::vector<ListedBuddy>& users, const std::string& name) {
    for (const ListedBuddy& u : users) {
        if (u.name == name) return &u;
    }
    return nullptr;
}

bool listsBuddy(const std::vector<ListedBuddy>& users, const std::string& name, const std::string& status,
                const std::string& vip) {
    const ListedBuddy* u = findListed(users, name);
    if (!u || u->me || u->status != status) return false;
    if (vip.empty()) return u->machines.empty();
    return u->machines.size() == 1 && u->machines[0].second == vip;
}

bool listsOnlyMe(const std::vector<ListedBuddy>& users) { return users.size() == 1 && users[0].me; }

NodeStats lastNodeStats(const std::string& log) {
    // The last marker alone decides: if its line has no end yet, the result is empty and not the
    // older numbers of an earlier line, so BbNodeProbe::snapshot polls again.
    const std::size_t mark = log.rfind(kNodeStatsMark);
    if (mark == std::string::npos) return {};
    const std::size_t end = log.find('\n', mark);
    if (end == std::string::npos) return {};  // still being written
    NodeStats stats;
    // Skips only the word "stats", so that "saves=N" is read as a field like the others.
    std::size_t at = mark + std::string("stats").size();
    while (at < end) {
        if (log[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t stop = log.find(' ', at);
        if (stop == std::string::npos || stop > end) stop = end;
        const std::string field = log.substr(at, stop - at);
        at = stop;
        const std::size_t eq = field.find('=');
        // Refuses "=5", "abc" and "abc=". One bad field drops the whole line, so a caller does not
        // get half a set of counters.
        if (eq == 0 || eq == std::string::npos || eq + 1 == field.size()) return {};
        std::uint64_t value = 0;
        for (std::size_t i = eq + 1; i < field.size(); ++i) {
            const char c = field[i];
            if (c < '0' || c > '9') return {};
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before the multiplication, since unsigned overflow would wrap unnoticed.
            // After 1844674407370955161 a digit 5 still fits, being the 64-bit maximum, and a 6 is
            // refused.
            if (value > (UINT64_MAX - digit) / 10) return {};
            value = value * 10 + digit;
        }
        stats[field.substr(0, eq)] = value;
    }
    return stats;
}

long long statusFieldKb(const std::string& status, const std::string& field) {
    const std::string key = field + ":";
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        // Compared at line starts only, with the colon in the key, so a longer field name that
        // begins the same does not match.
        if (status.compare(at, key.size(), key) == 0) {
            std::size_t p = at + key.size();
            while (p < end && (status[p] == ' ' || status[p] == '\t')) ++p;
            long long kb = 0;
            std::size_t digits = 0;
            // Fifteen digits fit a long long. A longer number leaves a digit where " kB" is due
            // and so gives -1.
            for (; p < end && status[p] >= '0' && status[p] <= '9' && digits < 15; ++p, ++digits)
                kb = kb * 10 + (status[p] - '0');
            if (digits == 0 || status.compare(p, 3, " kB") != 0) return -1;
            return kb;
        }
        at = end + 1;
    }
    return -1;
}

namespace {
// The caller makes sure that four bytes exist from at on. The cast keeps bytes above 0x7f from
// being sign-extended; 00 00 03 20 gives 800.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
}  // namespace

bool xwdSize(const std::string& dump, std::uint32_t& width, std::uint32_t& height) {
    // header_size, file_version, pixmap_format, pixmap_depth, pixmap_width,
    // pixmap_height, ...: 25 fields, then the window's name.
    constexpr std::size_t kFixedHeader = 100;
    constexpr std::uint32_t kVersion = 7;
    if (dump.size() < kFixedHeader) return false;
    const std::uint32_t headerSize = bigEndian32(dump, 0);
    if (headerSize < kFixedHeader || headerSize > dump.size() || bigEndian32(dump, 4) != kVersion) return false;
    // The fifth and sixth fields, at 4 * 4 = 16 and 5 * 4 = 20. Both outputs are written before
    // the test for zero, so they change even when it fails.
    width = bigEndian32(dump, 16);
    height = bigEndian32(dump, 20);
    return width > 0 && height > 0;
}

bool screenSize(const std::string& xdpyinfo, std::uint32_t& width, std::uint32_t& height) {
    const std::string key = "dimensions:";
    const std::size_t at = xdpyinfo.find(key);
    if (at == std::string::npos) return false;
    unsigned w = 0, h = 0;
    char tail[8] = {0};
    // The widths bound the input: five digits per number, and six letters plus the ending zero fit
    // tail. The outputs are set only after all checks passed.
    if (std::sscanf(xdpyinfo.c_str() + at + key.size(), " %5ux%5u %6s", &w, &h, tail) != 3 ||
        std::string(tail) != "pixels" || w == 0 || h == 0) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

std::string windowOfSize(const std::string& tree, const std::string& titlePart, std::uint32_t width,
                         std::uint32_t height) {
    // "     0x400007 \"title\": (\"res\" \"Class\")  800x600+0+0  +0+0"
    const std::string size = "  " + std::to_string(width) + "x" + std::to_string(height) + "+";
    std::size_t begin = 0;
    while (begin < tree.size()) {
        std::size_t end = tree.find('\n', begin);
        if (end == std::string::npos) end = tree.size();
        const std::string line = tree.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t id = line.find("0x");
        const std::size_t title = line.find('"');
        if (id == std::string::npos || title == std::string::npos || id > title) continue;
        // Searched from the end, because the title may hold quotes itself.
        const std::size_t closing = line.rfind("\": ");
        if (closing == std::string::npos || closing <= title) continue;
        if (line.substr(title + 1, closing - title - 1).find(titlePart) == std::string::npos) continue;
        // The blanks before and the '+' behind make the size exact: 800x600 matches neither
        // 1800x600 nor 800x6000. Starting at closing keeps a size inside the title from counting.
        if (line.find(size, closing) == std::string::npos) continue;
        return line.substr(id, line.find(' ', id) - id);
    }
    return std::string();
}

}  // namespace qtn
