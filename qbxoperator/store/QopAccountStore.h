#pragma once
// The account service's records, served by every node of the store: what a
// password reset needs of an account, its reset token, and the budget of
// accounts made per client.
#include <cstdint>
#include <string>

#include "QopStoreLink.h"

namespace qbxop {

class QopAccountStore : public virtual QopStoreLink {
public:
    // Committed before return, refused inside a batch; time is network time.

    // What a password reset needs of an account: its e-mail address and its
    // key (the private key exported under the built-in passphrase).
    virtual bool putAccountRecord(const std::string& account, const std::string& email, const std::string& key) = 0;
    // found false when the account has no record.
    virtual bool loadAccountRecord(const std::string& account, std::string& email, std::string& key,
                                   bool& found) = 0;
    // Makes digest (of a new token) the account's one reset token, valid
    // until expiresUs, unless its token still lives, unused, and was issued
    // less than gapUs before nowUs: issued false then, nothing written.
    // Tokens expired at nowUs go.
    virtual bool issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                 std::int64_t expiresUs, std::int64_t gapUs, bool& issued) = 0;
    // Uses up the account's token: redeemed true when digest is its token,
    // unused and not expired at nowUs. One statement decides and marks it,
    // so of two nodes given the same token at once one redeems it.
    virtual bool redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                  bool& redeemed) = 0;
    // Counts one account made from client: admitted false when client made
    // perWindow in its window (windowUs from its first), or is new while
    // maxClients other clients have a window open. Windows over at nowUs go.
    virtual bool admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                             int maxClients, bool& admitted) = 0;
};

}  // namespace qbxop
