/*
 * Builds the progress texts of a log-in and, in seedOf, takes the seed line apart again. Writer
 * and reader share two constants, so rewording them keeps both in step.
 */
#include "JcsLoginSteps.h"

namespace jelvan {

namespace {
const char* const kContacting = "contacting seed ";
const char* const kContactingEnd = " ...";
}  // namespace

std::string JcsLoginSteps::ofPercent(int percent) {
    switch (percent) {
        case 20: return "joining the network ...";
        case 40: return "network joined; logging in ...";
        case 60: return "logged in; opening the virtual network interface ...";
        case 80: return "pairing with buddies ...";
        // Any other percent, 0 and 100 included, has no text.
        default: return std::string();
    }
}

std::string JcsLoginSteps::lookingUpSeeds(const std::string& seedDomain) {
    return "looking up the network's seeds in DNS under '" + seedDomain + "' ...";
}

std::string JcsLoginSteps::lookingUpBuiltinSeeds() { return "looking up the built-in seed names in DNS ..."; }

std::string JcsLoginSteps::contactingSeed(const std::vector<std::string>& addrs) {
    std::string joined;
    // The separator goes before every address but the first: "a" and "b" give "a, b".
    for (const std::string& a : addrs) joined += (joined.empty() ? "" : ", ") + a;
    return kContacting + joined + kContactingEnd;
}

std::string JcsLoginSteps::noSeedAnswerYet() {
    return "no seed has answered yet; waiting for an answer ...";
}

std::string JcsLoginSteps::seedAnswered() { return "a seed answered; joining the network's overlay ..."; }

bool JcsLoginSteps::seedOf(const std::string& line, std::string& addrs) {
    const std::string head = kContacting;
    const std::string tail = kContactingEnd;
    // The length test comes first: it keeps the subtraction below from wrapping and rejects a line
    // without addresses.
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // For "contacting seed a, b ..." this takes 24 - 16 - 4 = 4 characters from position 16: "a,
    // b".
    addrs = line.substr(head.size(), line.size() - head.size() - tail.size());
    return true;
}

}  // namespace jelvan
