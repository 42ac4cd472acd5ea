#pragma once
// The checks of the account forms, without a window: the password dialog's
// change and reset forms and the registration wizard's second page. Each
// check gives the message the user is shown, or nullptr when the input may be
// sent; the first failing check wins, in the order the forms ask. Pure.
#include <string>

namespace jelvan {

class JgwAccountForms {
public:
    // Change: the new password and its repetition the same bytes, then 5 to
    // 20 bytes long (the empty passwords of an empty form match, so their
    // length is what is refused).
    static const char* checkChange(const std::string& newPassword, const std::string& newPassword2);
    // Reset: an address of at least 5 bytes; nothing else is asked of it.
    static const char* checkReset(const std::string& email);
    // Registration, with the user name and address already lower-cased:
    // passwords equal, password 5 to 20 characters, user name 3 to 25,
    // address at least 5, user name letters and digits only.
    static const char* checkRegistration(const std::string& lowerUser, const std::string& password,
                                         const std::string& password2, const std::string& lowerEmail);

    // Characters of UTF-8 text (the toolkit's fields hand UTF-8 over): every
    // byte that does not continue a sequence counts once.
    static std::size_t characterCount(const std::string& utf8);
};

}  // namespace jelvan
