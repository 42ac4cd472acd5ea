/*
 * Checks what a user typed for an application entry and turns its arguments into words for a
 * program start. Each check tests its rules in order and returns the message of the first one
 * broken, so the order decides what the user reads. The wizard's page check only picks among these
 * checks. The expansion runs the argument check itself and then splits with the same splitter, so
 * both agree on what a word is.
 */
#include "JgxAppEntry.h"

#include "JgxConstants.h"
#include "JgxIncoming.h"

namespace jelvan {

namespace {

// Cuts blanks at both ends and leaves inner ones; a text of blanks alone gives an empty string.
// For " ab " the first kept index is 1 and the last 2, so two characters are copied.
std::string trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Control characters, bytes that are not UTF-8 and line separators all
// come back from jgxPeerText as '?': a text is clean when nothing changed.
bool cleanText(const std::string& s) {
    // The limit is one more than the byte count, so the text is never cut and "..." cannot cause a
    // difference.
    return jgxPeerText(s, s.size() + 1) == s;
}

// Counts the bytes that do not continue a character (10xxxxxx), so a two-byte letter counts once.
std::size_t utf8Chars(const std::string& s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The highest byte comes first: 0xC0A80001 gives 192.168.0.1.
std::string dotted(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

// Splits into words; false on an unbalanced quote.
bool splitWords(const std::string& args, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : args) {
        if (c == '"') {
            // The quote itself is dropped but marks a word as begun, so "" yields an empty word
            // and a"b c"d yields the one word ab cd.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) words.push_back(word);
    return true;
}

}  // namespace

std::string jgxCheckAppName(const std::string& name) {
    const std::string t = trimmed(name);
    if (t.empty()) return "Please enter a name for the new application.";
    if (!cleanText(t) || utf8Chars(t) > gx::kAppNameMaxChars)
        return "The application name may hold at most 64 characters and no control characters.";
    return std::string();
}

std::string jgxCheckAppPath(const std::string& path, const JgxFileProbe& probe) {
    if (path.empty()) return "Please enter the path of the application on your computer.";
    if (path.size() > gx::kAppPathMaxBytes || !cleanText(path))
        return "The application path holds characters that are not allowed.";
    if (path[0] != '/') return "Please enter the full path of the application, starting with /.";
    // With no probe set the facts stay false, and the path is reported as not found.
    const JgxFileFacts f = probe ? probe(path) : JgxFileFacts();
    if (!f.exists) return "No file was found at " + path + ".";
    if (!f.regular || !f.executable) return path + " is not a program that you can run.";
    return std::string();
}

std::string jgxCheckAppArgs(const std::string& args) {
    if (args.size() > gx::kAppArgsMaxBytes) return "The command line arguments are too long.";
    for (char c : args) {
        if (c == '\t') continue;
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "The command line arguments may not hold control characters.";
    }
    if (!cleanText(args)) return "The command line arguments hold characters that are not allowed.";
    std::vector<std::string> words;
    if (!splitWords(args, words)) return "The command line arguments have a quote that is not closed.";
    return std::string();
}

bool jgxExpandAppArgs(const std::string& args, std::uint32_t vip, std::vector<std::string>& argv, std::string& why) {
    // Cleared before the check, so a refused text leaves no old words behind.
    argv.clear();
    why = jgxCheckAppArgs(args);
    if (!why.empty()) return false;
    std::vector<std::string> words;
    // The result needs no test: the check above has already split the same text.
    splitWords(args, words);
    const std::string ip = dotted(vip);
    for (std::string& w : words) {
        for (std::size_t at = w.find("$ip"); at != std::string::npos; at = w.find("$ip", at + ip.size()))
            w.replace(at, 3, ip);
        argv.push_back(w);
    }
    return true;
}

std::string jgxNewAppPageCheck(int page, bool forward, const std::string& name, const std::string& path,
                               const std::string& args, const JgxFileProbe& probe) {
    if (!forward) return std::string();
    if (page == 0) return jgxCheckAppName(name);
    if (page == 1) {
        std::string why = jgxCheckAppPath(path, probe);
        // The arguments are looked at only once the path has passed, so its message goes first.
        if (why.empty()) why = jgxCheckAppArgs(args);
        return why;
    }
    return std::string();
}

}  // namespace jelvan
