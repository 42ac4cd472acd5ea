/*
 * Judges account form input and returns the text for the first rule it breaks, or a null pointer
 * once the last rule has held. The checks keep no state, so the order of the ifs alone decides
 * which text wins when several rules are broken. Registration measures characters through
 * characterCount; change and reset measure bytes.
 */
#include "JgwAccountForms.h"

#include "JgdLoginForm.h"
#include "JgwAccountTexts.h"
#include "JgwConstants.h"

namespace jelvan {

namespace {
// Both ends are inclusive: with 5 and 20, the lengths 5 and 20 pass while 4 and 21 are outside.
// The bounds are cast to unsigned, so they must not be negative.
bool outside(std::size_t n, int min, int max) {
    return n < static_cast<std::size_t>(min) || n > static_cast<std::size_t>(max);
}
}  // namespace

std::size_t JgwAccountForms::characterCount(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8) {
        // Continuation bytes have 10 as their top two bits, so C3 A4 E2 82 AC counts C3 and E2
        // only and gives 2.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

const char* JgwAccountForms::checkChange(const std::string& newPassword, const std::string& newPassword2) {
    if (newPassword != newPassword2) return JgwAccountTexts::kPasswordsDiffer;
    if (outside(newPassword.size(), account::kMinPasswordLength, account::kMaxPasswordLength))
        return JgwAccountTexts::kPasswordLength;
    return nullptr;
}

const char* JgwAccountForms::checkReset(const std::string& email) {
    if (email.size() < static_cast<std::size_t>(account::kMinEmailLength)) return JgwAccountTexts::kResetEmailInvalid;
    return nullptr;
}

const char* JgwAccountForms::checkRegistration(const std::string& lowerUser, const std::string& password,
                                               const std::string& password2, const std::string& lowerEmail) {
    if (password != password2) return JgwAccountTexts::kPasswordsDiffer;
    if (outside(characterCount(password), account::kMinPasswordLength, account::kMaxPasswordLength))
        return JgwAccountTexts::kPasswordLength;
    if (outside(characterCount(lowerUser), account::kMinUserLength, account::kMaxUserLength))
        return JgwAccountTexts::kUserLength;
    if (characterCount(lowerEmail) < static_cast<std::size_t>(account::kMinEmailLength))
        return JgwAccountTexts::kRegistrationEmailInvalid;
    if (!isAlnumStr(lowerUser)) return JgwAccountTexts::kUserCharacters;
    return nullptr;
}

}  // namespace jelvan
