#pragma once
// Test support: the line protocol of the stack program the namespace tests
// drive on its standard input (dht_stack), whether in a NetLab host or in a
// machine of the test network: a command "cmd TAG args" in, its answer
// "CMD TAG words..." out; and the association moves its log shows.
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace jelvan {
namespace testsupport {

// Tags a driver's commands so that each answer is told from the others.
class JprStackTags {
public:
    // The line that sends cmd with args; prefix becomes the start of its
    // answer line ("WORD tag ", WORD the command in upper case unless given).
    std::string command(const std::string& cmd, const std::string& args, std::string& prefix, std::string word = "") {
        if (word.empty()) {
            for (char c : cmd) word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const std::string tag = "t" + std::to_string(++mTags);
        prefix = word + " " + tag + " ";
        return cmd + " " + tag + (args.empty() ? "" : " " + args);
    }

private:
    int mTags = 0;
};

// The words after prefix on the first line of text that starts with it;
// false (words untouched) when no line does.
inline bool stackLineWords(const std::string& text, const std::string& prefix, std::vector<std::string>& words) {
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) {
        if (l.rfind(prefix, 0) != 0) continue;
        words.clear();
        std::istringstream ls(l.substr(prefix.size()));
        for (std::string w; ls >> w;) words.push_back(w);
        return true;
    }
    return false;
}

// The status an answer carries (its first word), or -1000 without one.
inline int stackAnswerStatus(const std::vector<std::string>& words) {
    return words.empty() ? -1000 : std::atoi(words[0].c_str());
}

// How many times the log shows an association with peer (a HIT in hex)
// established (state 7).
inline int stackEstablishedCount(const std::string& log, const std::string& peer) {
    std::istringstream is(log);
    const std::string tag = ",R:" + peer + "] state ", end = "-> 7";
    int n = 0;
    for (std::string l; std::getline(is, l);) {
        if (l.find(tag) != std::string::npos && l.size() >= end.size() &&
            l.compare(l.size() - end.size(), end.size(), end) == 0)
            ++n;
    }
    return n;
}

// How many times the log shows an association with peer leaving ESTABLISHED.
inline int stackLeftEstablishedCount(const std::string& log, const std::string& peer) {
    const std::string tag = ",R:" + peer + "] state 7 -> ";
    int n = 0;
    for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++n;
    return n;
}

}  // namespace testsupport
}  // namespace jelvan
