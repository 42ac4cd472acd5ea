/*
 * Sets up the account service's files and carries out its checked requests against the node's
 * store. qopAccountInit makes the certificate authority and publishes the service's URL, while
 * qopAccountJoin signs a further node's certificate with that same authority. At run time
 * QopAccounts::handle checks the network and passes the request on. Creating an account also keeps
 * its e-mail address and a copy of its key. A reset relies on that record to mail a token, and a
 * password change accepts the token in place of the old password and then works from the kept key.
 */
#include "QopAccounts.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "JdbKeyDatums.h"
#include "JdbUtils.h"
#include "JprLog.h"
#include "JtvVal_HOST_ID.h"
#include "QopAccountCerts.h"
#include "QopAccountConstants.h"
#include "QopDomainFiles.h"
#include "QopFiles.h"
#include "QopStoringPeer.h"

namespace qbxop {

using namespace jelvan;

namespace {

constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPublicMode = 0644;

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 0x7f may have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string domainFile(const QopOperator& op, const std::string& name) {
    return op.path("domains/" + op.spec().network + "/" + name);
}

// Copies by length, so zero bytes inside a serialized value survive.
std::string bytesOf(const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); }

// The file a node kept per account before the records moved into the
// store: "email=...\nhit=...\nkey=...\n".
bool readKeptFile(const std::string& file, std::string& email, std::string& key) {
    std::string text, why;
    if (!qopReadFile(file, text, why)) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // std::min turns "not found" into the end of the text, so a last line without a newline is
        // still read. Other lines, such as hit=, are skipped, and of a repeated name the last one
        // counts.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind("email=", 0) == 0) email = line.substr(6);
        if (line.rfind("key=", 0) == 0) key = line.substr(4);
        pos = end + 1;
    }
    return !email.empty() && !key.empty();
}

std::string mailDate(std::int64_t wallSec) {
    const std::time_t t = static_cast<std::time_t>(wallSec);
    std::tm tm{};
    // UTC, to agree with the fixed +0000 in the format; 0 gives "Thu, 01 Jan 1970 00:00:00 +0000"
    // in the C locale.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// DIR/account/ with the CA and the node's own server certificate.
bool writeServiceDir(const QopOperator& op, const QopAccountPems& pems, std::string& message) {
    const std::string dir = qopAccountDir(op);
    // The chain stops at the first failure with its message set; files written before that stay in
    // place.
    return qopMakeDirs(dir + "/users", kPrivateDirMode, message) &&
           qopWriteFile(dir + "/ca.key", pems.caKey, kPrivateFileMode, false, message) &&
           qopWriteFile(dir + "/ca.pem", pems.caCert, kPublicMode, false, message) &&
           qopWriteFile(dir + "/server.key", pems.serverKey, kPrivateFileMode, false, message) &&
           qopWriteFile(dir + "/server.pem", pems.serverCert + pems.caCert, kPublicMode, false, message);
}

// One answer for an unknown account, a wrong password and a wrong token, so the client cannot tell
// which it was.
const QopAccountAnswer kDenied{kAccountDenied, "wrong user name, password or token"};
const QopAccountAnswer kStoreFailed{kAccountUnavailable, "the account store failed; try again later"};
const QopAccountAnswer kResetAsked{kAccountOk,
                                   "if it matches our records, a reset token has been mailed; enter it as the "
                                   "current password to choose a new one"};

}  // namespace

bool qopPlainHostName(const std::string& h) {
    if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-' || h.back() == '.') return false;
    // With ':' and '/' refused, the name cannot alter the port or path of the URL that
    // qopAccountInit builds from it.
    return std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

std::string qopAccountDir(const QopOperator& op) { return op.path("account"); }
std::string qopMailSpool(const QopOperator& op) { return op.path("mail.spool"); }

QopOperator::Result qopAccountInit(const QopOperator& op, std::uint16_t port, const std::string& hostName,
                                   std::string& message) {
    if (!hostName.empty() && !qopPlainHostName(hostName)) {
        message = "bad account host name '" + hostName + "'";
        return QopOperator::kUsage;
    }
    QopAccountPems pems;
    if (!qopMakeAccountCerts(op.spec().network, op.spec().address, hostName, pems, message)) return QopOperator::kFailed;
    const std::string url =
        "https://" + (hostName.empty() ? op.spec().address : hostName) + ":" + std::to_string(port) + "/";
    // The URL is written last, so it is not published before the certificates it depends on are in
    // place.
    if (!writeServiceDir(op, pems, message) ||
        !qopWriteFile(domainFile(op, "account-ca.pem"), pems.caCert, kPublicMode, false, message) ||
        !qopWriteFile(domainFile(op, "account-service"), url + "\n", kPublicMode, false, message)) {
        return QopOperator::kFailed;
    }
    message = "account service " + url;
    return QopOperator::kOk;
}

QopOperator::Result qopAccountJoin(const QopOperator& op, const std::string& srcDir, std::string& message) {
    const std::string from = srcDir + "/account/";
    // A source without the CA key is no error: the join goes on without an account service, and
    // the message says why.
    if (!qopExists(from + "ca.key")) {
        message = "no account service here: '" + from + "ca.key' is not there to sign its certificate";
        return QopOperator::kOk;
    }
    std::string caKey, caCert;
    QopAccountPems pems;
    if (!qopReadFile(from + "ca.key", caKey, message) || !qopReadFile(from + "ca.pem", caCert, message)) {
        return QopOperator::kFailed;
    }
    // The pems come back with the CA as given, so writeServiceDir puts the CA key on this node
    // too, and this directory can later serve as srcDir for another join.
    if (!qopSignAccountServerCert(caKey, caCert, op.spec().address, pems, message) ||
        !writeServiceDir(op, pems, message)) {
        return QopOperator::kFailed;
    }
    std::string service;
    // The address list is read here, not written, so the domain's files must be in place before
    // this runs. Just its first line goes into the message.
    if (!qopReadFile(domainFile(op, "account-service"), service, message)) return QopOperator::kFailed;
    message = "account service " + service.substr(0, service.find('\n'));
    return QopOperator::kOk;
}

bool qopAccountServicePort(const QopOperator& op, std::uint16_t& port, int& nodes, std::string& message) {
    const std::string file = domainFile(op, "account-service");
    std::string text;
    if (!qopReadFile(file, text, message)) return false;
    std::vector<QopServiceUrl> urls;
    if (!parseAccountServiceUrls(text, urls)) {
        message = "bad service address in '" + file + "'";
        return false;
    }
    // Every node listens on the network's one port.
    port = urls.front().port;
    // One URL stands for one node. This is the count qopConnectionsPerClientOfNode needs: with 3
    // nodes each allows (8 + 2) / 3 = 3 connections per client.
    nodes = static_cast<int>(urls.size());
    return true;
}

QopAccounts::QopAccounts(const QopOperator& op) : mOperator(op) {}

// Looks in the store first and in the old per-account file only when the store says there is no
// record. A failed read is reported as such and does not fall through to the file, since the
// caller would otherwise take a store failure for a missing account.
QopAccounts::Kept QopAccounts::readKept(QopAccountStore& store, const std::string& name, KeptAccount& out) const {
    bool found = false;
    if (!store.loadAccountRecord(name, out.email, out.key, found)) {
        JLOG_ERROR("account service: cannot read the record of '%s': %s", name, store.lastError());
        return kKeptFailed;
    }
    if (found) return kKeptFound;
    // An account made before the records moved into the store, by this node.
    return readKeptFile(qopAccountDir(mOperator) + "/users/" + name, out.email, out.key) ? kKeptFound : kKeptNone;
}

// nowUs is the store's clock in microseconds, not wall time; resetPassword adds epochUs() to get a
// date. peer.store() must not be null, because the handlers dereference it.
QopAccountAnswer QopAccounts::handle(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs) {
    if (lower(r.domain) != lower(mOperator.spec().network)) {
        return {kAccountWrongDomain, "this service keeps the accounts of network '" + mOperator.spec().network + "'"};
    }
    switch (r.kind) {
        case QopAccountRequest::kCreate: return create(peer, r, nowUs);
        case QopAccountRequest::kPassChange: return changePassword(peer, r, nowUs);
        case QopAccountRequest::kPassReset: return resetPassword(*peer.store(), r, nowUs);
        case QopAccountRequest::kNone: break;
    }
    return {kAccountMalformed, "no such request"};
}

QopAccountAnswer QopAccounts::create(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs) {
    QopAccountStore& store = *peer.store();
    // Counted in the store, so that the budget of an address holds at
    // whichever node its requests arrive.
    bool admitted = false;
    // Asked before addUser, so an address over its budget costs no key pair. The window is 600000
    // ms * 1000 = 600000000 us, ten minutes, with a limit of 10 accounts.
    if (!store.admitCreate(r.client, nowUs, kCreateWindowMs * 1000, kCreatesPerClient,
                           static_cast<int>(kMaxLimitedClients), admitted)) {
        JLOG_ERROR("account service: cannot count the accounts made from %s: %s", r.client, store.lastError());
        return kStoreFailed;
    }
    if (!admitted) return {kAccountUnavailable, "too many accounts made from this address; try later", 429};
    std::string message;
    JipMyHostID::ConstPtr id;
    const QopOperator::Result res = mOperator.addUser(r.user, r.pass, nowUs, message, &peer, &id);
    // For these two results the client sees addUser's own message. Other failures go to the log in
    // detail, and the client gets the general text.
    if (res == QopOperator::kExists) return {kAccountExists, message};
    if (res == QopOperator::kUsage) return {kAccountBadUser, message};
    if (res != QopOperator::kOk || !id) {
        JLOG_ERROR("account service: cannot create '%s': %s", mOperator.accountName(r.user), message);
        return kStoreFailed;
    }
    const std::string name = mOperator.accountName(r.user);
    // The copy is locked with the builtin passphrase and not with r.pass, because changePassword
    // must open it for a user who has just a token. Both places have to use the same passphrase.
    const auto key = id->getPrivKeyStrPtr(JipMyHostID::getBuiltinPassphrase());
    if (!key || !store.putAccountRecord(name, r.email, *key)) {
        // The account stands; only a reset of its password is not possible.
        JLOG_ERROR("account service: '%s' created, but its record for resets was not kept: %s", name,
                   key ? store.lastError() : std::string("its key cannot be exported"));
    }
    JLOG_NOTICE("account service: %s", message);
    return {kAccountOk, "account " + name + " created"};
}

// Works in stages: find the account's live records, obtain its identity through a token or the old
// password, build the new record and the withdrawals of the old ones, then save them. The identity
// itself stays the same, so the record kept for resets needs no update.
QopAccountAnswer QopAccounts::changePassword(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs) {
    const std::string name = mOperator.accountName(r.user);
    const std::string key = *JipHostID::getKeyStrQ_4PrivKeyDtm(name);
    std::vector<QopRow> rows;
    if (!peer.store()->loadKey(key, rows)) {
        JLOG_ERROR("account service: cannot load '%s': %s", name, peer.store()->lastError());
        return kStoreFailed;
    }
    std::vector<JtvVal_DHT_DATUM::Ptr> live;
    for (const QopRow& row : rows) {
        // A record expiring exactly now already counts as gone. Removals and hidden records are
        // passed over too, so a withdrawn password cannot open the account again.
        if (row.isRemoval() || row.hidden || row.expiryUs <= nowUs) continue;
        if (auto d = JtvVal_DHT_DATUM::create(row.datum)) live.push_back(d);
    }
    if (live.empty()) return kDenied;
    JipMyHostID::ConstPtr id;
    bool byToken = false;
    // oldpass is tried as a token first, as nothing in the request says which it is. A failed
    // lookup ends the request; a value that is merely not a valid token goes on to be tried as a
    // password.
    const QopResetTokens::Redeemed redeemed = QopResetTokens(*peer.store(), &qopRandomBytes).redeem(name, r.oldpass, nowUs);
    if (redeemed == QopResetTokens::kRedeemFailed) return kStoreFailed;
    if (redeemed == QopResetTokens::kRedeemed) {
        KeptAccount kept;
        if (readKept(*peer.store(), name, kept) == kKeptFound) {
            // A token cannot decrypt the live records, which are locked with the forgotten
            // password, so the identity comes from the key kept by create.
            id = JipMyHostID::createFromPrivKeyStr(name, kept.key, false, JipMyHostID::getBuiltinPassphrase());
        }
        if (!id) {
            JLOG_ERROR("account service: the kept key of '%s' cannot be read", name);
            // Not kDenied: the token was right, and what failed is the service's own record.
            return kStoreFailed;
        }
        byToken = true;
    } else {
        // More than one live record can exist under the name; the first one the password opens
        // supplies the identity.
        for (const auto& d : live) {
            id = JipMyHostID::createFromPrivKeyStr(name, d->getValue(), false, r.oldpass);
            if (id) break;
        }
    }
    if (!id) {
        JLOG_NOTICE("account service: password change of '%s' refused: wrong password or token", name);
        return kDenied;
    }
    // The new record first: should a withdrawal fail, the account still opens.
    std::vector<std::string> datums;
    const auto fresh = JdbKeyDatums::createPrivKeyDatum(*id, r.newpass, nowUs);
    if (!fresh) return kStoreFailed;
    datums.push_back(bytesOf(*fresh));
    for (const auto& d : live) {
        // Withdraws just the records this identity put itself, since the removal is made in its
        // name. Records of other putters under the same key are left alone.
        if (!std::equal(d->getPutterHITBytes(), d->getPutterHITBytes() + JipHIT::kBytes, id->refHITPtr()->data())) {
            continue;
        }
        // The removal token is derived from the old record's nonce and value, so each old record
        // needs a removal of its own.
        const auto token = JdbUtils::createRemLicStr(*id, static_cast<std::uint32_t>(d->getNonce()), d->getValue(), key);
        const auto removal =
            token ? JtvVal_DHT_DATUM::create(*id, key, *token, std::string(), -1, kPrivKeyRemovalTtlSec, nowUs)
                  : JtvVal_DHT_DATUM::Ptr();
        // Nothing has been saved yet at this point. Building the whole list before the first save
        // means that a failure here leaves the account's records as they were.
        if (!removal) return kStoreFailed;
        datums.push_back(bytesOf(*removal));
    }
    const auto hostId = JtvVal_HOST_ID::create(*id);
    for (const std::string& d : datums) {
        std::string fp;
        // Saves in list order, the new record before the withdrawals. Status 1 and 2 count as
        // accepted; a missing host id becomes -1 and takes the same path as a refusal. Records
        // saved before a refusal stay saved.
        const int status = hostId ? peer.save(bytesOf(*hostId), d, nowUs, fp) : -1;
        if (status != 1 && status != 2) {
            JLOG_ERROR("account service: password change of '%s': the store refused a record (status %d)", name,
                       status);
            return kStoreFailed;
        }
    }
    JLOG_NOTICE("account service: password of '%s' changed%s", name, byToken ? " with a reset token" : "");
    return {kAccountOk, "password of " + name + " changed"};
}

QopAccountAnswer QopAccounts::resetPassword(QopAccountStore& store, const QopAccountRequest& r, std::int64_t nowUs) {
    const std::string name = mOperator.accountName(r.user);
    KeptAccount kept;
    const Kept k = readKept(store, name, kept);
    // A store failure is told to the client, unlike a missing record, which gets the same answer
    // as a match.
    if (k == kKeptFailed) return kStoreFailed;
    if (k == kKeptNone || lower(kept.email) != lower(r.email)) {
        // The same answer as a match: the service tells no one which
        // addresses belong to which accounts.
        JLOG_NOTICE("account service: reset of '%s' asked, no matching record", name);
        return kResetAsked;
    }
    std::string token;
    const QopResetTokens::Issued issued = QopResetTokens(store, &qopRandomBytes).issue(name, nowUs, token);
    // Nothing is mailed, yet the answer is the usual one; a different text would reveal that the
    // name and address had matched.
    if (issued == QopResetTokens::kTooSoon) {
        JLOG_NOTICE("account service: reset of '%s' asked again within a minute, nothing mailed", name);
        return kResetAsked;
    }
    if (issued != QopResetTokens::kIssued) return kStoreFailed;
    // For example, nowUs 5000000 with an epoch of 1700000000000000 gives 1700000005 seconds.
    const std::int64_t wallSec = (nowUs + mOperator.epochUs()) / 1000000;
    // Written in mbox form: the leading "From " line starts a message, an empty line ends its
    // headers, and the empty line at the end parts it from the next. The mail goes to the address
    // on record, not to the one in the request, whose letter case may differ. The lifetime prints
    // as 1800000 / 60000 = 30 minutes.
    const std::string mail = "From qubrix-operator " + mailDate(wallSec) + "\nFrom: qubrix-operator\nTo: " +
                             kept.email + "\nDate: " + mailDate(wallSec) + "\nSubject: password reset for " + name +
                             "\n\nA password reset was asked for the account " + name +
                             ".\nEnter this token as the current password to choose a new one (valid " +
                             std::to_string(kResetTokenLifeMs / 60000) + " minutes, once):\n\nToken: " + token +
                             "\n\n";
    std::string why;
    if (!qopAppendPrivateFile(qopMailSpool(mOperator), mail, why)) {
        JLOG_ERROR("account service: cannot mail the reset token of '%s': %s", name, why);
        return kStoreFailed;
    }
    // The log names the account but not the token, which would let a reader of the log change the
    // password.
    JLOG_NOTICE("account service: reset token of '%s' mailed", name);
    return kResetAsked;
}

}  // namespace qbxop
