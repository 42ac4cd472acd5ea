#pragma once
// The account service's requests as they arrive: a form body
// (application/x-www-form-urlencoded) read into fields, then checked into
// one of the three requests. Pure functions of the bytes: no I/O.
//
//   /users/create     domain, email, pass, pass2, user
//   /users/passreset  domain, email, user
//   /users/passchange domain, newpass, oldpass, user
//                     (oldpass may be a reset token mailed by passreset)
#include <map>
#include <string>

namespace qbxop {

// The result codes of the answer body "CODE:TEXT".
enum QopAccountCode : int {
    kAccountOk = 0,
    kAccountMalformed = 1,    // fields missing, repeated, unknown or badly encoded
    kAccountWrongDomain = 2,  // not this network
    kAccountBadUser = 3,      // a user name the network does not take
    kAccountBadPassword = 4,  // too short, too long, or pass and pass2 differ
    kAccountExists = 5,
    kAccountDenied = 6,       // no such account, or the old password or token is wrong
    kAccountUnavailable = 7,  // the store or the mail spool failed
    kAccountBadEmail = 8,
};

struct QopAccountAnswer {
    int code = kAccountOk;
    std::string text;
    unsigned httpStatus = 200;  // a refusal that is not the request's own (429: the create limit)
    std::string body() const { return std::to_string(code) + ":" + text; }
};

using QopForm = std::map<std::string, std::string>;

// Decodes a form body: '&'-separated name=value pairs, '+' as a blank and
// %XX escapes. False (why set) on a bad escape, an empty or repeated name,
// too many fields or an oversize name or value.
bool qopParseForm(const std::string& body, QopForm& fields, std::string& why);

struct QopAccountRequest {
    enum Kind { kNone, kCreate, kPassReset, kPassChange };
    Kind kind = kNone;
    std::string domain, user, email, pass, oldpass, newpass;
    std::string client;  // the client's address, as the server saw it
};

// The request kind of a path; kNone for any other.
QopAccountRequest::Kind qopAccountPath(const std::string& path);

// Checks the fields of a request to path: exactly the fields of its kind,
// a plain user name, an e-mail address of a sane form, password lengths
// and pass equal to pass2. On failure the answer holds the code and text
// and kind is kNone. The domain is only read here; the service compares it.
QopAccountRequest qopCheckAccountRequest(const std::string& path, const QopForm& fields, QopAccountAnswer& error);

}  // namespace qbxop
