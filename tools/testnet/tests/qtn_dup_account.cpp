// Test helper: a second account record under a name that has one, as no
// operator command makes it (add-user refuses), for the log-in's duplicate
// check. Saved through the storing peer's own checks into the operator's
// store, before the node serves.
//
//   qtn_dup_account OPERATORDIR USER    (the password on standard input)
#include <iostream>
#include <string>

#include "JdbKeyDatums.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"
#include "JprClock.h"
#include "QopOperator.h"
#include "QopStoringPeer.h"
#include "JtvVal_HOST_ID.h"

using namespace jelvan;

namespace {
std::string bytesOf(const JtvValueBase& v) { return std::string(reinterpret_cast<const char*>(v.buf()), v.bufLen()); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qtn_dup_account OPERATORDIR USER < password\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    JprCrypto::setupOpenSSL();
    qbxop::QopOperator op(argv[1]);
    std::string message;
    if (!op.load(message)) {
        std::cerr << message << "\n";
        return 1;
    }
    const qbxop::QopStore::Ptr store = op.openStore("", message);
    if (!store) {
        std::cerr << message << "\n";
        return 1;
    }
    const std::string name = op.accountName(argv[2]);
    const std::int64_t now = op.networkNowUs(jprWallUs());
    const auto id = JipMyHostID::createRandom(1024 / 8, ALG_RSA, 1, "", name);
    const auto priv = id ? JdbKeyDatums::createPrivKeyDatum(*id, password, now) : JtvVal_DHT_DATUM::Ptr();
    const auto pub = id ? JdbKeyDatums::createPubKeyDatum(*id, now) : JtvVal_DHT_DATUM::Ptr();
    if (!priv || !pub) {
        std::cerr << "cannot make the identity\n";
        return 1;
    }
    qbxop::QopStoringPeer peer(store, op.nodeId()->refHITPtr());
    const std::string hostId = bytesOf(*JtvVal_HOST_ID::create(*id));
    for (const std::string& datum : {bytesOf(*priv), bytesOf(*pub)}) {
        std::string fingerprint;
        const int status = peer.save(hostId, datum, now, fingerprint);
        if (status != 1 && status != 2) {
            std::cerr << "the store refused the datum (status " << status << ")\n";
            return 1;
        }
    }
    std::cout << "second account record of " << name << ", HIT " << to_string(*id->refHITPtr()) << "\n";
    return 0;
}
