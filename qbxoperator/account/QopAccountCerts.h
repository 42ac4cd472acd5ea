#pragma once
// The account service's own certificate authority and server certificate,
// made at init (crypto/QopAccountCryptoAdapter.cpp): EC P-256 keys, the CA
// valid kAccountCaDays, the server certificate kAccountServerCertDays with
// the node's address as IP SAN and the host name (when given) as DNS SAN.
#include <string>

namespace qbxop {

struct QopAccountPems {
    std::string caKey, caCert, serverKey, serverCert;
};

bool qopMakeAccountCerts(const std::string& network, const std::string& address, const std::string& hostName,
                         QopAccountPems& out, std::string& why);

}  // namespace qbxop
