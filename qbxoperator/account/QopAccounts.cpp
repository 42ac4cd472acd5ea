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
#include "QopFiles.h"
#include "QopStoringPeer.h"

namespace qbxop {

using namespace jelvan;

namespace {

constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPublicMode = 0644;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string domainFile(const QopOperator& op, const std::string& name) {
    return op.path("domains/" + op.spec().network + "/" + name);
}

std::string bytesOf(const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); }

// The kept record of an account: "email=...\nhit=...\nkey=...\n".
struct KeptAccount {
    std::string email, key;
};

bool readKept(const std::string& file, KeptAccount& out) {
    std::string text, why;
    if (!qopReadFile(file, text, why)) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind("email=", 0) == 0) out.email = line.substr(6);
        if (line.rfind("key=", 0) == 0) out.key = line.substr(4);
        pos = end + 1;
    }
    return !out.email.empty() && !out.key.empty();
}

std::string mailDate(std::int64_t wallSec) {
    const std::time_t t = static_cast<std::time_t>(wallSec);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

const QopAccountAnswer kDenied{kAccountDenied, "wrong user name, password or token"};
const QopAccountAnswer kStoreFailed{kAccountUnavailable, "the account store failed; try again later"};
const QopAccountAnswer kResetAsked{kAccountOk,
                                   "if it matches our records, a reset token has been mailed; enter it as the "
                                   "current password to choose a new one"};

}  // namespace

bool qopPlainHostName(const std::string& h) {
    if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-' || h.back() == '.') return false;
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
    const std::string dir = qopAccountDir(op);
    const std::string url =
        "https://" + (hostName.empty() ? op.spec().address : hostName) + ":" + std::to_string(port) + "/";
    if (!qopMakeDirs(dir + "/users", kPrivateDirMode, message) ||
        !qopWriteFile(dir + "/ca.key", pems.caKey, kPrivateFileMode, false, message) ||
        !qopWriteFile(dir + "/ca.pem", pems.caCert, kPublicMode, false, message) ||
        !qopWriteFile(dir + "/server.key", pems.serverKey, kPrivateFileMode, false, message) ||
        !qopWriteFile(dir + "/server.pem", pems.serverCert + pems.caCert, kPublicMode, false, message) ||
        !qopWriteFile(domainFile(op, "account-ca.pem"), pems.caCert, kPublicMode, false, message) ||
        !qopWriteFile(domainFile(op, "account-service"), url + "\n", kPublicMode, false, message)) {
        return QopOperator::kFailed;
    }
    message = "account service " + url;
    return QopOperator::kOk;
}

bool qopAccountServicePort(const QopOperator& op, std::uint16_t& port, std::string& message) {
    const std::string file = domainFile(op, "account-service");
    std::string text;
    if (!qopReadFile(file, text, message)) return false;
    // https://HOST:PORT/
    const std::size_t colon = text.rfind(':');
    const std::size_t slash = text.find('/', colon == std::string::npos ? 0 : colon);
    const std::string digits =
        colon == std::string::npos || slash == std::string::npos ? "" : text.substr(colon + 1, slash - colon - 1);
    if (text.rfind("https://", 0) != 0 || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), ::isdigit) || std::stoul(digits) == 0 ||
        std::stoul(digits) > 65535) {
        message = "bad service address in '" + file + "'";
        return false;
    }
    port = static_cast<std::uint16_t>(std::stoul(digits));
    return true;
}

QopAccounts::QopAccounts(const QopOperator& op) : mOperator(op), mTokens(&qopRandomBytes) {}

QopAccountAnswer QopAccounts::handle(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs,
                                     std::int64_t nowMs) {
    if (lower(r.domain) != lower(mOperator.spec().network)) {
        return {kAccountWrongDomain, "this service keeps the accounts of network '" + mOperator.spec().network + "'"};
    }
    switch (r.kind) {
        case QopAccountRequest::kCreate: return create(peer, r, nowUs);
        case QopAccountRequest::kPassChange: return changePassword(peer, r, nowUs, nowMs);
        case QopAccountRequest::kPassReset: return resetPassword(r, nowUs, nowMs);
        case QopAccountRequest::kNone: break;
    }
    return {kAccountMalformed, "no such request"};
}

QopAccountAnswer QopAccounts::create(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs) {
    std::string message;
    JipMyHostID::ConstPtr id;
    const QopOperator::Result res = mOperator.addUser(r.user, r.pass, nowUs, message, &peer, &id);
    if (res == QopOperator::kExists) return {kAccountExists, message};
    if (res == QopOperator::kUsage) return {kAccountBadUser, message};
    if (res != QopOperator::kOk || !id) {
        JLOG_ERROR("account service: cannot create '%s': %s", mOperator.accountName(r.user), message);
        return kStoreFailed;
    }
    const std::string name = mOperator.accountName(r.user);
    const auto key = id->getPrivKeyStrPtr(JipMyHostID::getBuiltinPassphrase());
    std::string why;
    if (!key || !qopReplaceFile(qopAccountDir(mOperator) + "/users/" + name,
                                "email=" + r.email + "\nhit=" + to_string(*id->refHITPtr()) + "\nkey=" + *key + "\n",
                                kPrivateFileMode, why)) {
        // The account stands; only a reset of its password is not possible.
        JLOG_ERROR("account service: '%s' created, but its record for resets was not kept: %s", name, why);
    }
    JLOG_NOTICE("account service: %s", message);
    return {kAccountOk, "account " + name + " created"};
}

QopAccountAnswer QopAccounts::changePassword(QopStoringPeer& peer, const QopAccountRequest& r, std::int64_t nowUs,
                                             std::int64_t nowMs) {
    const std::string name = mOperator.accountName(r.user);
    const std::string key = *JipHostID::getKeyStrQ_4PrivKeyDtm(name);
    std::vector<QopRow> rows;
    if (!peer.store()->loadKey(key, rows)) {
        JLOG_ERROR("account service: cannot load '%s': %s", name, peer.store()->lastError());
        return kStoreFailed;
    }
    std::vector<JtvVal_DHT_DATUM::Ptr> live;
    for (const QopRow& row : rows) {
        if (row.isRemoval() || row.hidden || row.expiryUs <= nowUs) continue;
        if (auto d = JtvVal_DHT_DATUM::create(row.datum)) live.push_back(d);
    }
    if (live.empty()) return kDenied;
    JipMyHostID::ConstPtr id;
    bool byToken = false;
    if (mTokens.redeem(name, r.oldpass, nowMs)) {
        KeptAccount kept;
        if (readKept(qopAccountDir(mOperator) + "/users/" + name, kept)) {
            id = JipMyHostID::createFromPrivKeyStr(name, kept.key, false, JipMyHostID::getBuiltinPassphrase());
        }
        if (!id) {
            JLOG_ERROR("account service: the kept key of '%s' cannot be read", name);
            return kStoreFailed;
        }
        byToken = true;
    } else {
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
        if (!std::equal(d->getPutterHITBytes(), d->getPutterHITBytes() + JipHIT::kBytes, id->refHITPtr()->data())) {
            continue;
        }
        const auto token = JdbUtils::createRemLicStr(*id, static_cast<std::uint32_t>(d->getNonce()), d->getValue(), key);
        const auto removal =
            token ? JtvVal_DHT_DATUM::create(*id, key, *token, std::string(), -1, kPrivKeyRemovalTtlSec, nowUs)
                  : JtvVal_DHT_DATUM::Ptr();
        if (!removal) return kStoreFailed;
        datums.push_back(bytesOf(*removal));
    }
    const auto hostId = JtvVal_HOST_ID::create(*id);
    for (const std::string& d : datums) {
        std::string fp;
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

QopAccountAnswer QopAccounts::resetPassword(const QopAccountRequest& r, std::int64_t nowUs, std::int64_t nowMs) {
    const std::string name = mOperator.accountName(r.user);
    KeptAccount kept;
    if (!readKept(qopAccountDir(mOperator) + "/users/" + name, kept) || lower(kept.email) != lower(r.email)) {
        // The same answer as a match: the service tells no one which
        // addresses belong to which accounts.
        JLOG_NOTICE("account service: reset of '%s' asked, no matching record", name);
        return kResetAsked;
    }
    if (mTokens.issuedRecently(name, nowMs)) {
        JLOG_NOTICE("account service: reset of '%s' asked again within a minute, nothing mailed", name);
        return kResetAsked;
    }
    const std::string token = mTokens.issue(name, nowMs);
    if (token.empty()) return kStoreFailed;
    const std::int64_t wallSec = (nowUs + mOperator.epochUs()) / 1000000;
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
    JLOG_NOTICE("account service: reset token of '%s' mailed", name);
    return kResetAsked;
}

}  // namespace qbxop
