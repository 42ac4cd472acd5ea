#pragma once
// What the account service does to the network's accounts. Runs where the
// store lives (on "PIF Facade" in a running node), one request at a time.
//
//   DIR/account/            mode 0700: ca.key (0600), ca.pem, server.key
//                           (0600), server.pem; users/NAME (0600): the
//                           e-mail address and key of an account made
//                           before the store kept them (still read)
//   DIR/mail.spool          0600: the mails the service sends (reset tokens)
//   DIR/domains/NETWORK/account-ca.pem   the CA clients trust for the service
//   DIR/domains/NETWORK/account-service  "https://HOST:PORT/", one per node
//                           of a shared store, separated by blanks
//
// create makes the records exactly as add-user does. passchange opens the
// account's password record with the old password (or a reset token),
// stores the key under the new one and withdraws the old records (removal
// datums signed by the account itself), so the old password opens nothing.
// passreset mails a token when user and e-mail match the records and
// answers the same either way. What a reset needs of an account (its e-mail
// address and key), the reset tokens and the accounts made per client
// address live in the network's store, so that every node of a shared
// store serves every account alike.
#include <cstdint>
#include <string>

#include "QopAccountRequest.h"
#include "QopOperator.h"
#include "QopResetTokens.h"

namespace qbxop {

class QopAccountStore;
class QopStoringPeer;

// A host name the service's certificate can carry (letters, digits, '-', '.').
bool qopPlainHostName(const std::string& host);
// Makes the service's certificates and domain files for a network that
// init has just made (op loaded). hostName may be empty.
QopOperator::Result qopAccountInit(const QopOperator& op, std::uint16_t port, const std::string& hostName,
                                   std::string& message);
// A node that init --join has just made (op loaded) from the node in
// srcDir: its own server certificate, signed by the network's CA. A source
// without the CA's key leaves the node without the service (kOk, message
// says so).
QopOperator::Result qopAccountJoin(const QopOperator& op, const std::string& srcDir, std::string& message);
// The service's port from the domain's "account-service" file, and how many
// nodes it names; false when the network has none (made before the service
// existed) or it is unreadable.
bool qopAccountServicePort(const QopOperator& op, std::uint16_t& port, int& nodes, std::string& message);
std::string qopAccountDir(const QopOperator& op);
std::string qopMailSpool(const QopOperator& op);

class QopAccounts {
public:
    explicit QopAccounts(const QopOperator& op);

    // nowUs: network time, the same on every node (datums, tokens, the
    // create limit's windows).
    QopAccountAnswer handle(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs);

private:
    // What a reset needs of an account.
    struct KeptAccount {
        std::string email, key;
    };
    enum Kept { kKeptFound, kKeptNone, kKeptFailed };
    Kept readKept(QopAccountStore& store, const std::string& name, KeptAccount& out) const;
    QopAccountAnswer create(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs);
    QopAccountAnswer changePassword(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs);
    QopAccountAnswer resetPassword(QopAccountStore& store, const QopAccountRequest& r, std::int64_t nowUs);

    QopOperator mOperator;  // a copy: read only
};

// Appends to a file made 0600 and syncs it (platform/QopSpool_linux.cpp).
bool qopAppendPrivateFile(const std::string& path, const std::string& bytes, std::string& why);

}  // namespace qbxop
