#pragma once
// The test front end (qtn_frontend) as a test drives it: its orders, one a
// line on its standard input, and what its output lines mean. Pure text
// logic, shared by the front end and the tests that read it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qtn {

using HitBytes = std::array<std::uint8_t, 16>;

enum class OrderKind {
    Bad,      // a line that is no order: why says what is wrong
    Attach,   // attach DOMAINPATH DOMAIN USER PASSWORD
    Logout,   // logout
    Exit,     // exit: log out and end the back end
    RunApp,   // runapp ATID MACHINEHIT [USERHIT]
    Acl,      // acl ATID USERHIT ask|allow|deny|0|1|2: one more cell
    AclSend,  // acl-send: the cells given so far, as one access list
    Answer,   // answer allow|deny|none: how category-3 questions are answered
    Jobs,     // jobs on|off: whether front-end jobs are run or only told
    Buddy,    // buddy invite|accept|reject|remove USER
    Echo,     // echo WORDS: printed back once every order before it took effect
};

struct Order {
    OrderKind kind = OrderKind::Bad;
    std::string why;                 // Bad: the reason
    std::vector<std::string> words;  // Attach: its four words; Buddy: the user; Echo: its words
    HitBytes app{};                  // RunApp, Acl: the app type id
    HitBytes hit{};                  // RunApp: the machine; Acl: the buddy user
    HitBytes user{};                 // RunApp: the machine's user, when given
    bool hasUser = false;
    std::uint8_t policy = 0;         // Acl: 0 ask, 1 allowed, 2 denied
    std::uint32_t answer = 0;        // Answer: 0 none, 2 allow, 4 deny
    bool jobsOn = true;              // Jobs
    int buddyOp = 0;                 // Buddy: 1 invite, 2 accept, 3 reject, 4 remove
};

Order parseOrder(const std::string& line);

// 32 hexadecimal digits (either case) into 16 bytes; false for anything else.
bool parseHit(const std::string& text, HitBytes& out);
// Upper-case hexadecimal, two digits a byte, as the system writes HITs.
std::string hexOf(const std::uint8_t* bytes, std::size_t n);
inline std::string hexOf(const HitBytes& hit) { return hexOf(hit.data(), hit.size()); }
// A VIP as the bus carries it (host order) in dotted form.
std::string dottedVip(std::uint32_t vip);

// The front end's own lines for what it hears.
//   buddy-list <n> <my user HIT> <my machine HIT>, then n lines
//   amigo user|machine|none <HIT> <status> <VIP> <name>
//   acl-list <n>, then n lines acl <ATID> <USERHIT> <policy>
//   job <title> <program> <args...>, job-end <job id> <answer code>
struct HeardAmigo {
    std::string kind, hit, vip, name;
    int status = 0;
};
struct HeardBuddyList {
    std::string userHit, machineHit;
    std::vector<HeardAmigo> amigos;
};
struct HeardAcl {
    std::string app, user;
    int policy = -1;
};
struct HeardJob {
    std::string title, id, command;  // "0xfe000001::launch2go", "0xfe000001", "launch2go"
    std::string program;
    std::vector<std::string> args;
};

// The last whole list in the output; false when there is none.
bool lastBuddyList(const std::string& output, HeardBuddyList& list);
bool lastAclList(const std::string& output, std::vector<HeardAcl>& cells);
// Every job line in the output, in order.
std::vector<HeardJob> jobsHeard(const std::string& output);
// The HIT of the first machine listed under the user (by name) with the
// status, or empty.
std::string machineHitOf(const HeardBuddyList& list, const std::string& user, int status);
// The user's HIT (by name), or empty.
std::string userHitOf(const HeardBuddyList& list, const std::string& user);

}  // namespace qtn
