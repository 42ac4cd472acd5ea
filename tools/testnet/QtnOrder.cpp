/*
 * Translates between lines of text and structures, in both directions of a conversation.
 * parseOrder() turns one typed line into an Order, or into one that carries only a reason in why.
 * The readers take the whole output heard so far: lastBuddyList() and lastAclList() pick the
 * newest complete block through lastBlock() and leave the caller's object alone when they return
 * false, while jobsHeard() collects every well-formed job line. userHitOf() and machineHitOf()
 * then search a parsed buddy list.
 */
#include "QtnOrder.h"

#include <cstdlib>
#include <sstream>

namespace qtn {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Order bad(const std::string& why) {
    Order o;
    o.why = why;
    return o;
}

// Words are matched exactly, lower case only, and policy keeps its old value when nothing matches.
bool parsePolicy(const std::string& word, std::uint8_t& policy) {
    static const struct {
        const char* word;
        std::uint8_t policy;
    } kPolicies[] = {{"ask", 0}, {"allow", 1}, {"deny", 2}, {"0", 0}, {"1", 1}, {"2", 2}};
    for (const auto& p : kPolicies) {
        if (word == p.word) {
            policy = p.policy;
            return true;
        }
    }
    return false;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A whole decimal number 0..max; -1 otherwise.
long decimal(const std::string& text, long max) {
    // Nine digits fit even a 32-bit long, so strtol cannot overflow. Leading zeros count towards
    // the nine.
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
    }
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return v <= max ? v : -1;
}

}  // namespace

bool parseHit(const std::string& text, HitBytes& out) {
    if (text.size() != 32) return false;
    HitBytes hit{};
    for (std::size_t i = 0; i < hit.size(); ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        hit[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    // Written only once all digits have passed, so a failed parse leaves out as it was.
    out = hit;
    return true;
}

// Two upper-case digits a byte, without separators: 0xC6 becomes "C6", which parseHit() reads back
// as 12 * 16 + 6 = 198.
std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

// The top byte comes first: 0xC6336407 gives 198.51.100.7.
std::string dottedVip(std::uint32_t vip) {
    return std::to_string(vip >> 24) + "." + std::to_string((vip >> 16) & 0xff) + "." +
           std::to_string((vip >> 8) & 0xff) + "." + std::to_string(vip & 0xff);
}

// Each branch checks its word count before it indexes w. A rejection returns a fresh Order from
// bad(), so a half-filled o does not get out.
Order parseOrder(const std::string& line) {
    const std::vector<std::string> w = wordsOf(line);
    if (w.empty()) return bad("empty line");
    const std::string& cmd = w[0];
    // The arguments without the command itself; the check for an empty line above keeps this
    // subtraction from wrapping.
    const std::size_t n = w.size() - 1;
    Order o;
    if (cmd == "attach") {
        if (n != 4) return bad("attach takes DOMAINPATH DOMAIN USER PASSWORD");
        o.kind = OrderKind::Attach;
        o.words.assign(w.begin() + 1, w.end());
    } else if (cmd == "logout" || cmd == "exit") {
        if (n != 0) return bad(cmd + " takes nothing");
        o.kind = cmd == "logout" ? OrderKind::Logout : OrderKind::Exit;
    } else if (cmd == "runapp") {
        if (n != 2 && n != 3) return bad("runapp takes ATID MACHINEHIT [USERHIT]");
        if (!parseHit(w[1], o.app)) return bad("not an app type id: " + w[1]);
        if (!parseHit(w[2], o.hit)) return bad("not a machine HIT: " + w[2]);
        if (n == 3 && !parseHit(w[3], o.user)) return bad("not a user HIT: " + w[3]);
        o.hasUser = n == 3;
        o.kind = OrderKind::RunApp;
    } else if (cmd == "acl") {
        if (n != 3) return bad("acl takes ATID USERHIT POLICY");
        if (!parseHit(w[1], o.app)) return bad("not an app type id: " + w[1]);
        // hit holds a user's HIT here, but a machine's in runapp, so a reader of the Order must
        // look at kind first.
        if (!parseHit(w[2], o.hit)) return bad("not a user HIT: " + w[2]);
        if (!parsePolicy(w[3], o.policy)) return bad("not a policy (ask, allow, deny): " + w[3]);
        o.kind = OrderKind::Acl;
    } else if (cmd == "acl-send") {
        if (n != 0) return bad("acl-send takes nothing");
        o.kind = OrderKind::AclSend;
    } else if (cmd == "answer") {
        if (n != 1) return bad("answer takes allow, deny or none");
        if (w[1] == "allow") {
            o.answer = 2;
        } else if (w[1] == "deny") {
            // "none" matches neither branch and passes with answer at its initial value.
            o.answer = 4;
        } else if (w[1] != "none") {
            return bad("answer takes allow, deny or none");
        }
        o.kind = OrderKind::Answer;
    } else if (cmd == "jobs") {
        if (n != 1 || (w[1] != "on" && w[1] != "off")) return bad("jobs takes on or off");
        o.jobsOn = w[1] == "on";
        o.kind = OrderKind::Jobs;
    } else if (cmd == "buddy") {
        static const char* kOps[] = {"invite", "accept", "reject", "remove"};
        if (n != 2) return bad("buddy takes invite|accept|reject|remove USER");
        for (int i = 0; i < 4; ++i) {
            // The position plus one, so invite is 1 and remove is 4; 0 is left to mean that no
            // word matched.
            if (w[1] == kOps[i]) o.buddyOp = i + 1;
        }
        if (o.buddyOp == 0) return bad("not a buddy operation: " + w[1]);
        o.words.push_back(w[2]);
        o.kind = OrderKind::Buddy;
    } else if (cmd == "echo") {
        o.words.assign(w.begin() + 1, w.end());
        o.kind = OrderKind::Echo;
    } else {
        return bad("unknown order: " + cmd);
    }
    return o;
}

namespace {

// The lines after the last header line "<head> <n> ..." that has its n lines
// of kind item; false when no header has them all.
bool lastBlock(const std::string& output, const std::string& head, const std::string& item,
               std::vector<std::string>& header, std::vector<std::vector<std::string>>& items) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(wordsOf(line));
    // Searches from the end, so the newest block wins. A header whose items have not all arrived
    // is passed over for an earlier one: "acl-list 2" followed by a single acl line does not
    // count.
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i].size() < 2 || lines[i][0] != head) continue;
        const long count = decimal(lines[i][1], 100000);
        // The sign is tested before the cast, which would turn -1 into a huge number. A count of 0
        // is valid and gives an empty block.
        if (count < 0 || static_cast<std::size_t>(count) > lines.size() - i - 1) continue;
        bool whole = true;
        for (long k = 1; k <= count && whole; ++k) whole = !lines[i + k].empty() && lines[i + k][0] == item;
        if (!whole) continue;
        header = lines[i];
        items.assign(lines.begin() + static_cast<long>(i) + 1, lines.begin() + static_cast<long>(i) + 1 + count);
        return true;
    }
    return false;
}

}  // namespace

bool lastBuddyList(const std::string& output, HeardBuddyList& list) {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> items;
    // The header must be the keyword, the count, the user HIT and the machine HIT. Another length
    // fails the call without trying an older block.
    if (!lastBlock(output, "buddy-list", "amigo", header, items) || header.size() != 4) return false;
    HeardBuddyList heard;
    heard.userHit = header[2];
    heard.machineHit = header[3];
    for (const auto& w : items) {
        if (w.size() < 5) return false;
        HeardAmigo a;
        a.kind = w[1];
        a.hit = w[2];
        // A status that is not a number in 0..65535 becomes -1 and the entry is kept.
        a.status = static_cast<int>(decimal(w[3], 65535));
        a.vip = w[4];
        // A name may hold blanks: the rest of the line.
        for (std::size_t k = 5; k < w.size(); ++k) a.name += (k > 5 ? " " : "") + w[k];
        heard.amigos.push_back(a);
    }
    list = heard;
    return true;
}

bool lastAclList(const std::string& output, std::vector<HeardAcl>& cells) {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> items;
    if (!lastBlock(output, "acl-list", "acl", header, items)) return false;
    std::vector<HeardAcl> heard;
    for (const auto& w : items) {
        // One malformed cell rejects the whole list, but a policy outside 0..255 is only stored as
        // -1.
        if (w.size() != 4) return false;
        heard.push_back({w[1], w[2], static_cast<int>(decimal(w[3], 255))});
    }
    cells = heard;
    return true;
}

std::vector<HeardJob> jobsHeard(const std::string& output) {
    std::vector<HeardJob> jobs;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = wordsOf(line);
        // Unlike the list readers, this skips a malformed line and goes on with the next.
        if (w.size() < 3 || w[0] != "job") continue;
        HeardJob job;
        job.title = w[1];
        const std::size_t sep = job.title.find("::");
        // The first "::" divides the title, so "7::run::x" gives id "7" and command "run::x".
        if (sep == std::string::npos) continue;
        job.id = job.title.substr(0, sep);
        job.command = job.title.substr(sep + 2);
        job.program = w[2];
        job.args.assign(w.begin() + 3, w.end());
        jobs.push_back(job);
    }
    return jobs;
}

std::string userHitOf(const HeardBuddyList& list, const std::string& user) {
    for (const HeardAmigo& a : list.amigos) {
        if (a.kind == "user" && a.name == user) return a.hit;
    }
    return std::string();
}

// Relies on the order of the list: machines belong to the nearest user entry above them. A
// negative status accepts any machine, and the first match is returned, or an empty string if
// there is none.
std::string machineHitOf(const HeardBuddyList& list, const std::string& user, int status) {
    bool under = false;
    for (const HeardAmigo& a : list.amigos) {
        if (a.kind == "user") {
            // Every user entry sets this anew, so the machines of the next user are no longer
            // considered.
            under = a.name == user;
        } else if (under && a.kind == "machine" && (status < 0 || a.status == status)) {
            return a.hit;
        }
    }
    return std::string();
}

}  // namespace qtn
