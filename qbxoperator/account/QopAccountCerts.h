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
// Another node's server certificate (its address as IP SAN) signed by the
// network's CA (PEM): out gets the CA as given and the new key and certificate.
bool qopSignAccountServerCert(const std::string& caKeyPem, const std::string& caCertPem, const std::string& address,
                              QopAccountPems& out, std::string& why);

}  // namespace qbxop
