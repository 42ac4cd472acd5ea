#pragma once
// What the log-in dialog decides without its window: the letters-and-digits
// test of user names and locations, the histories kept in the configuration
// store ("usernames", "computerids": entries joined by "|", newest first),
// the check of the fields at Connect and the network the choice names.
// Pure; the wx dialog (wx/JelvanLoginDialog.h) calls it on the GUI thread.
#include <string>
#include <vector>

namespace jelvan {

// Every byte a letter or a digit in the C locale; an empty text is true.
bool isAlnumStr(const std::string& text);

class JgdLoginForm {
public:
    // Configuration store keys at its root.
    static const char* const kUserHistoryKey;      // "usernames"
    static const char* const kLocationHistoryKey;  // "computerids"
    static const char kHistorySeparator = '|';

    enum class Check {
        Ok,
        BadCharacters,  // user name or location with other than letters and digits
        MissingField,   // empty user name, password or location
    };

    // The stored text split at "|", empty pieces dropped.
    static std::vector<std::string> splitHistory(const std::string& stored);
    // current first, then every listed entry that differs from it, in list
    // order, joined by "|" (empty entries dropped).
    static std::string joinHistory(const std::string& current, const std::vector<std::string>& listed);
    // Each byte through the C library's lower-casing (C locale).
    static std::string lowerCased(const std::string& text);
    // The characters test comes first: a bad name is refused before the
    // location history is written; then the required fields.
    static Check checkCharacters(const std::string& lowerUser, const std::string& location);
    static Check checkRequired(const std::string& user, const std::string& password, const std::string& location);
    // The network the choice names: the default network's domain for its
    // label, else the text; lower-cased.
    static std::string resolveDomain(const std::string& choiceText, const std::string& defaultLabel,
                                     const std::string& defaultDomain);

    // Texts the dialog shows (caption "Qubrix").
    static const char* const kBadCharactersText;
    static const char* const kMissingFieldText;
};

}  // namespace jelvan
