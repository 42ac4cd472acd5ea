// QopPgStore: the account service's records, reset tokens and creation budgets.
#include "QopPgStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

#include "QopStoreConstants.h"
#include "detail/QopPgStatements.h"
#include "detail/QopPgTransaction.h"
#include "detail/QopPgWire.h"

namespace qbxop {

bool QopPgStore::putAccountRecord(const std::string& account, const std::string& email, const std::string& key) {
    return transaction("account record", [&] {
        return run("put_account", {Param::bytes(account), Param::bytes(email), Param::bytes(key)},
                   "write account record");
    });
}

// Success and presence are reported apart: a true return with found still false means the query
// worked but the account has no row. Use email and key only when found is true, since they are
// assigned before the decoded values are checked.
bool QopPgStore::loadAccountRecord(const std::string& account, std::string& email, std::string& key, bool& found) {
    found = false;
    if (mInBatch) {
        mError = "no account record read inside a batch";
        return false;
    }
    if (!ready()) return false;
    Result r = exec("load_account", {Param::bytes(account)});
    if (!r.ok() || r.cols() != 2) return fail("read account record", &r);
    if (r.rows() == 0) return true;
    email = r.bytes(0, 0);
    key = r.bytes(0, 1);
    if (r.bad()) return fail("read account record");
    found = true;
    return true;
}

// A refusal is not an error: when the statement returns no row, the method still returns true with
// issued false. The flag is set before the transaction ends, so read it only after a true return.
bool QopPgStore::issueResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                 std::int64_t expiresUs, std::int64_t gapUs, bool& issued) {
    issued = false;
    return transaction("reset token", [&] {
        // Runs first and in the same transaction, so a failure here ends the work before a token
        // is issued.
        if (!run("drop_tokens", {Param::i64(nowUs)}, "write reset token")) return false;
        Result r = exec("issue_token", {Param::bytes(account), Param::bytes(digest), Param::i64(nowUs),
                                        Param::i64(expiresUs), Param::i64(gapUs)});
        if (!r.ok()) return fail("write reset token", &r);
        issued = r.rows() == 1;
        return true;
    });
}

// Account, digest and time go to one statement, and its single returned row is the proof of
// redemption; no row gives true with redeemed false.
bool QopPgStore::redeemResetToken(const std::string& account, const std::string& digest, std::int64_t nowUs,
                                  bool& redeemed) {
    redeemed = false;
    return transaction("reset token", [&] {
        Result r = exec("redeem_token", {Param::bytes(account), Param::bytes(digest), Param::i64(nowUs)});
        if (!r.ok()) return fail("use reset token", &r);
        redeemed = r.rows() == 1;
        return true;
    });
}

bool QopPgStore::admitCreate(const std::string& client, std::int64_t nowUs, std::int64_t windowUs, int perWindow,
                             int maxClients, bool& admitted) {
    admitted = false;
    return transaction("create window", [&] {
        // Only this statement receives windowUs; admit_create below gets the limits but no window
        // length, so it depends on this step having run before it.
        if (!run("drop_windows", {Param::i64(nowUs), Param::i64(windowUs)}, "write create window")) return false;
        Result r = exec("admit_create", {Param::bytes(client), Param::i64(nowUs), Param::i64(perWindow),
                                         Param::i64(maxClients)});
        if (!r.ok()) return fail("write create window", &r);
        // No row means the client was turned away, which still returns true.
        admitted = r.rows() == 1;
        return true;
    });
}

}  // namespace qbxop
