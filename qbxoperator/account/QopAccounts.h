#pragma once
// What the account service does to the network's accounts. Runs where the
// store lives (on "PIF Facade" in a running node), one request at a time.
//
//   DIR/account/            mode 0700: ca.key (0600), ca.pem, server.key
//                           (0600), server.pem; users/NAME (0600): the
//                           account's e-mail address and its key, kept so
//                           that a forgotten password can be reset
//   DIR/mail.spool          0600: the mails the service sends (reset tokens)
//   DIR/domains/NETWORK/account-ca.pem   the CA clients trust for the service
//   DIR/domains/NETWORK/account-service  "https://HOST:PORT/"
//
// create makes the records exactly as add-user does. passchange opens the
// account's password record with the old password (or a reset token),
// stores the key under the new one and withdraws the old records (removal
// datums signed by the account itself), so the old password opens nothing.
// passreset mails a token when user and e-mail match the records and
// answers the same either way.
#include <cstdint>
#include <string>

#include "QopAccountRequest.h"
#include "QopOperator.h"
#include "QopResetTokens.h"

namespace qbxop {

class QopStoringPeer;

// A host name the service's certificate can carry (letters, digits, '-', '.').
bool qopPlainHostName(const std::string& host);
// Makes the service's certificates and domain files for a network that
// init has just made (op loaded). hostName may be empty.
QopOperator::Result qopAccountInit(const QopOperator& op, std::uint16_t port, const std::string& hostName,
                                   std::string& message);
// The service's port from the domain's "account-service" file; false when
// the network has none (made before the service existed) or it is unreadable.
bool qopAccountServicePort(const QopOperator& op, std::uint16_t& port, std::string& message);
std::string qopAccountDir(const QopOperator& op);
std::string qopMailSpool(const QopOperator& op);

class QopAccounts {
public:
    explicit QopAccounts(const QopOperator& op);

    // nowUs: network time for the datums; nowMs: a steady clock for tokens.
    QopAccountAnswer handle(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs,
                            std::int64_t nowMs);

private:
    QopAccountAnswer create(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs);
    QopAccountAnswer changePassword(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs,
                                    std::int64_t nowMs);
    QopAccountAnswer resetPassword(const QopAccountRequest& r, std::int64_t nowUs, std::int64_t nowMs);

    QopOperator mOperator;  // a copy: read only
    QopResetTokens mTokens;
};

// Appends to a file made 0600 and syncs it (platform/QopSpool_linux.cpp).
bool qopAppendPrivateFile(const std::string& path, const std::string& bytes, std::string& why);

}  // namespace qbxop
