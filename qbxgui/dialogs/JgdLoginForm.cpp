/*
 * Decides on the log-in fields with plain byte strings, free of locale and window. A log-in
 * lower-cases the user name, runs checkCharacters, joins the location history, runs checkRequired
 * and then joins the user history; splitHistory reads both back when the dialog is next built. The
 * separator is neither letter nor digit, so entries that passed checkCharacters cannot break the
 * stored format.
 */
#include "JgdLoginForm.h"


namespace jelvan {

namespace {
// The C locale's classification whatever the process's locale is (the GUI
// runs in the user's UTF-8 locale, where isalnum of a byte above 127 is
// undefined).
bool cAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Works on the byte's value: 'Q' is 81, and 81 - 65 + 97 gives 113, 'q'.
char cLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}
}  // namespace

const char* const JgdLoginForm::kUserHistoryKey = "usernames";
const char* const JgdLoginForm::kLocationHistoryKey = "computerids";
const char* const JgdLoginForm::kBadCharactersText =
    "Your username and location should\nonly contain letters and numbers.\nPlease try again...";
const char* const JgdLoginForm::kMissingFieldText = "Please fill in all fields and try again...";

bool isAlnumStr(const std::string& text) {
    for (char c : text) {
        // A plain char may be signed; the cast turns a UTF-8 byte such as 0xC3 into 195, outside
        // the three ranges.
        if (!cAlnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<std::string> JgdLoginForm::splitHistory(const std::string& stored) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : stored) {
        if (c == kHistorySeparator) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last entry has no separator after it and is stored here.
    if (!piece.empty()) out.push_back(piece);
    return out;
}

std::string JgdLoginForm::joinHistory(const std::string& current, const std::vector<std::string>& listed) {
    std::string out = current;
    for (const std::string& e : listed) {
        // The current entry already stands first: "b" with a, b, c listed gives b|a|c. Other
        // repeats in the list are kept.
        if (e == current || e.empty()) continue;
        if (!out.empty()) out.push_back(kHistorySeparator);
        out += e;
    }
    return out;
}

std::string JgdLoginForm::lowerCased(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = cLower(static_cast<unsigned char>(c));
    return out;
}

JgdLoginForm::Check JgdLoginForm::checkCharacters(const std::string& lowerUser, const std::string& location) {
    return isAlnumStr(lowerUser) && isAlnumStr(location) ? Check::Ok : Check::BadCharacters;
}

JgdLoginForm::Check JgdLoginForm::checkRequired(const std::string& user, const std::string& password,
                                                const std::string& location) {
    // The location names this machine to the buddies: an empty one is refused
    // like the other fields.
    return user.empty() || password.empty() || location.empty() ? Check::MissingField : Check::Ok;
}

std::string JgdLoginForm::resolveDomain(const std::string& choiceText, const std::string& defaultLabel,
                                        const std::string& defaultDomain) {
    // The label is compared as it stands, before lower-casing, so "qubrix network" would count as
    // a domain name.
    return lowerCased(choiceText == defaultLabel ? defaultDomain : choiceText);
}

}  // namespace jelvan
