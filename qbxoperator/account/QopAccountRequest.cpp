/*
 * Takes an account request from raw form bytes to a checked QopAccountRequest, in two steps that
 * must run in this order. qopParseForm splits and decodes the body into a map.
 * qopCheckAccountRequest then matches that map against the fields its path wants and copies the
 * values over. No state is shared between calls except a constant table, and a refusal comes back
 * as text or as a QopAccountAnswer.
 */
#include "QopAccountRequest.h"

#include <algorithm>
#include <set>
#include <vector>

#include "JprHex.h"
#include "QopAccountConstants.h"
#include "QopOpConstants.h"

namespace qbxop {

namespace {

// Undoes the form encoding of one name or value. maxBytes limits the decoded length, so 256
// escapes of three characters each still fit a 256-byte value. An escape needs two more characters
// after the '%': "%4" is refused, "%41" gives 'A'.
bool decode(const std::string& in, std::size_t maxBytes, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (in.size() - i < 3) return false;
            const int hi = jelvan::hexValue(in[i + 1]), lo = jelvan::hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (out.size() >= maxBytes) return false;
        out.push_back(c);
    }
    return true;
}

// The ranges are spelled out so that the locale plays no part. Keep '/' and '.' out of them:
// QopAccounts::readKept builds a file path from the account name made of this.
bool plainUser(const std::string& u) {
    if (u.empty() || u.size() > 64) return false;
    return std::all_of(u.begin(), u.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// One '@' with something on both sides, a dot in the domain part, and no
// blanks, controls, quotes or angle brackets: enough to mail to, and safe to
// write into the spool's header lines.
bool saneEmail(const std::string& e) {
    if (e.size() < 3 || e.size() > kMaxEmailBytes) return false;
    const std::size_t at = e.find('@');
    if (at == 0 || at == std::string::npos || e.find('@', at + 1) != std::string::npos) return false;
    const std::string host = e.substr(at + 1);
    if (host.empty() || host.find('.') == std::string::npos || host.front() == '.' || host.back() == '.') return false;
    return std::all_of(e.begin(), e.end(), [](unsigned char c) {
        // Bytes up to 0x20 include CR and LF, which would start a new header line in the mail; a
        // comma would separate two recipients.
        return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != ',' && c != ';';
    });
}

bool passwordOk(const std::string& p, QopAccountAnswer& error, const char* what) {
    // Lengths are in bytes, so a two-byte UTF-8 letter counts twice.
    if (p.size() < kMinPasswordChars || p.size() > kMaxPasswordBytes) {
        error = {kAccountBadPassword, std::string(what) + " needs " + std::to_string(kMinPasswordChars) + " to " +
                                          std::to_string(kMaxPasswordBytes) + " characters"};
        return false;
    }
    return true;
}

}  // namespace

bool qopParseForm(const std::string& body, QopForm& fields, std::string& why) {
    fields.clear();
    if (body.empty()) {
        why = "empty form";
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        // Splitting comes before decoding, so "pass=a%26b" keeps its '&' as part of the value. A
        // trailing '&' leaves one more, empty pair, which is refused below for having no name.
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        std::string name, value;
        // Without a '=' the whole pair is the name and the value stays empty, so "user" reads like
        // "user=". Later '=' signs belong to the value.
        if (!decode(pair.substr(0, eq), kMaxFieldNameBytes, name) ||
            (eq != std::string::npos && !decode(pair.substr(eq + 1), kMaxFieldValueBytes, value))) {
            why = "a field is badly encoded or too long";
            return false;
        }
        if (name.empty()) {
            why = "a field has no name";
            return false;
        }
        if (fields.size() >= kMaxFormFields) {
            why = "too many fields";
            return false;
        }
        if (!fields.emplace(name, value).second) {
            why = "field '" + name + "' is repeated";
            return false;
        }
        if (end >= body.size()) break;
        start = end + 1;
    }
    return true;
}

QopAccountRequest::Kind qopAccountPath(const std::string& path) {
    if (path == "/users/create") return QopAccountRequest::kCreate;
    if (path == "/users/passreset") return QopAccountRequest::kPassReset;
    if (path == "/users/passchange") return QopAccountRequest::kPassChange;
    return QopAccountRequest::kNone;
}

QopAccountRequest qopCheckAccountRequest(const std::string& path, const QopForm& fields, QopAccountAnswer& error) {
    QopAccountRequest r;
    const QopAccountRequest::Kind kind = qopAccountPath(path);
    static const std::map<QopAccountRequest::Kind, std::set<std::string>> wanted = {
        {QopAccountRequest::kCreate, {"domain", "email", "pass", "pass2", "user"}},
        {QopAccountRequest::kPassReset, {"domain", "email", "user"}},
        {QopAccountRequest::kPassChange, {"domain", "newpass", "oldpass", "user"}},
    };
    const auto w = wanted.find(kind);
    if (w == wanted.end()) {
        error = {kAccountMalformed, "no such request"};
        return r;
    }
    // Together the two loops demand exactly the wanted set. This one must come before get() is
    // used, because at() throws on an absent name.
    for (const std::string& name : w->second) {
        if (!fields.count(name)) {
            error = {kAccountMalformed, "field '" + name + "' is missing"};
            return r;
        }
    }
    for (const auto& f : fields) {
        if (!w->second.count(f.first)) {
            error = {kAccountMalformed, "unknown field '" + f.first + "'"};
            return r;
        }
    }
    auto get = [&fields](const char* name) { return fields.at(name); };
    r.domain = get("domain");
    r.user = get("user");
    if (r.domain.empty()) {
        error = {kAccountWrongDomain, "no network given"};
        return r;
    }
    if (!plainUser(r.user)) {
        error = {kAccountBadUser, "a user name is 1 to 64 of a-z, 0-9, '-' and '_'"};
        return r;
    }
    if (kind != QopAccountRequest::kPassChange) {
        r.email = get("email");
        if (!saneEmail(r.email)) {
            error = {kAccountBadEmail, "not an e-mail address"};
            return r;
        }
    }
    if (kind == QopAccountRequest::kCreate) {
        r.pass = get("pass");
        if (!passwordOk(r.pass, error, "a password")) return r;
        if (r.pass != get("pass2")) {
            error = {kAccountBadPassword, "the two passwords differ"};
            return r;
        }
    }
    if (kind == QopAccountRequest::kPassChange) {
        r.oldpass = get("oldpass");
        r.newpass = get("newpass");
        // An old password of impossible length gets the same code and text as a wrong one. The
        // minimum length is not applied here, as the field may hold a reset token.
        if (r.oldpass.empty() || r.oldpass.size() > kMaxPasswordBytes) {
            error = {kAccountDenied, "wrong user name, password or token"};
            return r;
        }
        if (!passwordOk(r.newpass, error, "the new password")) return r;
    }
    // Set last, so that each early return above leaves kind at kNone, which is how the caller
    // tells a refusal.
    r.kind = kind;
    return r;
}

}  // namespace qbxop
