#pragma once
// The incoming-request dialog's decisions without a window: what Yes and No
// answer (the callback's arguments, the dialog's return code, whether the
// ask setting is switched off, the log line when no callback is held), the
// two labels made from a buddy's texts (cleaned: they come from the
// network), and the unit's two random-text helpers.
#include <cstddef>
#include <functional>
#include <string>

namespace jelvan {

struct JgxIncomingAnswer {
    bool accepted;        // first argument of the callback
    bool answered;        // second argument: the user did answer
    int code;             // fourth argument: 0 run, -1 refused
    int returnCode;       // the dialog's end code
    bool storeAskOff;     // write 0 under "ask_incoming"
    const char* noCallbackLog;  // the warning when no callback is held
};

// The answer of Yes (yes true) or No with the ask box ticked or not.
JgxIncomingAnswer jgxIncomingAnswer(bool yes, bool askTicked);

// A peer's text for one dialog line: bytes that are not UTF-8 and control
// characters become '?', and it is cut to maxChars characters ("..." added).
std::string jgxPeerText(const std::string& raw, std::size_t maxChars);

std::string jgxRequesterLabel(const std::string& requester);   // "Request From: ..."
std::string jgxApplicationLabel(const std::string& application);  // "Application Name: ..."

// n characters from rnd (a source of non-negative numbers, as rand()):
// letters and digits; and digits with the capitals A to F.
std::string jgxRandomAlnum(std::size_t n, const std::function<int()>& rnd);
std::string jgxRandomHex(std::size_t n, const std::function<int()>& rnd);

}  // namespace jelvan
