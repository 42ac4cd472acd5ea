#pragma once
// What the test network reads in the output of the programs it runs: the
// command-line front end's lines of a log-in, as a person would want them
// told. Pure text logic.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qtn {

// One line of `qubrix-cli start`, as a step of the log-in.
enum class CliStep {
    None,          // a line that tells nothing new (the prompt, the banner)
    Joining,       // state 3: joining the network
    Joined,        // state 5: the network is up, the log-in runs
    LoggedIn,      // state 6: the account record was found and opened
    Pairing,       // state 7: the virtual interface is open
    Online,        // the reply of state 8: the machine's VIPs
    Notice,        // a category-3 event: the network's news
    NoInterface,   // the reply: the virtual network interface cannot open
    Reply,         // any other reply: the log-in ended there
};

struct CliLine {
    CliStep step = CliStep::None;
    std::string text;  // the notice, the reply without its prefix, or the VIPs
};

CliLine classifyCliLine(const std::string& line);

// How often needle occurs in text.
std::size_t countOf(const std::string& text, const std::string& needle);
// Whether text is a list of dotted IPv4 addresses separated by ", ".
bool isAddressList(const std::string& text);
// The round-trip times (ms) of the replies in ping's output, in order.
std::vector<double> pingTimesMs(const std::string& output);

// One user of `qubrix-cli buddy list` with the machines listed under it.
struct ListedBuddy {
    std::string name;
    std::string status;  // "(pending)", "(waiting)", "(offline)" ...; empty: online
    bool me = false;
    std::vector<std::pair<std::string, std::string>> machines;  // location, VIP
};
// The users of a `buddy list` output in their order; false when the output
// is not such a list (the header is missing, or a line is neither a user
// nor a machine under one).
bool readBuddyList(const std::string& output, std::vector<ListedBuddy>& users);
// The listed user of that name, or nullptr.
const ListedBuddy* findListed(const std::vector<ListedBuddy>& users, const std::string& name);
// Whether the list shows the other user name with status (empty: online)
// and, with a VIP given, exactly one machine, with that VIP (else none).
bool listsBuddy(const std::vector<ListedBuddy>& users, const std::string& name, const std::string& status,
                const std::string& vip = std::string());
// Whether only the own user is listed.
bool listsOnlyMe(const std::vector<ListedBuddy>& users);

// The operator node's counters, from the last whole line of its log that
// holds "stats name=N name=N ..." (the line SIGUSR1 asks for): name -> N.
// Empty when there is none, the line is not ended yet, or a field is not a
// name=decimal pair that fits 64 bits.
using NodeStats = std::map<std::string, std::uint64_t>;
NodeStats lastNodeStats(const std::string& log);
// The line's marker: how many stats lines a log holds is countOf(log, kNodeStatsMark).
// (The log puts the text right after the thread number: "...[110]stats saves=...".)
constexpr const char* kNodeStatsMark = "stats saves=";
// The value in kB of a field ("VmRSS", "VmHWM") of a /proc/PID/status text;
// -1 when absent or malformed.
long long statusFieldKb(const std::string& status, const std::string& field);

// The width and height of an X window dump (`xwd` output: a header of
// big-endian 32-bit fields, version 7); false when the bytes are no such dump.
bool xwdSize(const std::string& dump, std::uint32_t& width, std::uint32_t& height);
// The width and height that `xdpyinfo` tells for the screen ("dimensions:
// 800x600 pixels"); false when it tells none.
bool screenSize(const std::string& xdpyinfo, std::uint32_t& width, std::uint32_t& height);
// The id ("0x400007") of the first window in `xwininfo -root -tree` output
// whose line holds titlePart and whose size is width x height; empty if none.
std::string windowOfSize(const std::string& tree, const std::string& titlePart, std::uint32_t width,
                         std::uint32_t height);

}  // namespace qtn
