// The account service's OpenSSL calls: random bytes, the tokens' digest
// and the certificates made at init.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "QopAccountCerts.h"
#include "QopAccountConstants.h"
#include "QopResetTokens.h"

namespace qbxop {

// Wraps OpenSSL for the account service and keeps no state of its own between calls. Two functions
// build certificates and meet in makeServerCert: one makes a new certificate authority first, the
// other reads an existing one from PEM text. Certificates start in newCert, get their issuer and
// extensions through addExt, and are signed last, since the signature covers all that was set
// before. Functions that return text report failure as an empty string, and the two certificate
// makers return false with a reason in why.
std::string qopRandomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n)) != 1) return {};
    return out;
}

// Returns the 32 raw bytes of the SHA-256, not hex. The string is built with an explicit length
// because a digest may contain zero bytes.
std::string qopTokenDigest(const std::string& token) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(token.data(), token.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(md), len);
}

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes a new key on the P-256 curve. The result is null when a step fails, so callers test it
// before use.
PKey newKey() {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
        return PKey(nullptr, &EVP_PKEY_free);
    }
    return PKey(key, &EVP_PKEY_free);
}

// Adds one extension, with its value in the syntax of OpenSSL's configuration files. The issuer
// and the subject both go into the context because the key identifier values "hash" and
// "keyid:always" are computed from them; for a self-signed certificate the two are the same
// object.
bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // No configuration database is attached, so a value has to be complete in itself and cannot
    // refer to a section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Makes a certificate that is not finished: the caller still has to set the issuer, add the
// extensions and sign. Null means a step failed, which includes a cn longer than the 64 characters
// OpenSSL allows for a common name.
Cert newCert(EVP_PKEY* key, const std::string& cn, unsigned days) {
    Cert cert(X509_new(), &X509_free);
    if (!cert) return cert;
    // If no random bytes could be had, the string is empty, bn stays null and the chain below
    // fails, so no certificate gets a predictable serial.
    const std::string serial = qopRandomBytes(16);
    BIGNUM* bn = serial.size() == 16
                     ? BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 15, nullptr)  // positive
                     : nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The version field counts from zero, so 2 means X.509 v3, which extensions require. Validity
    // starts 3600 seconds in the past, so a client whose clock is up to an hour slow accepts a new
    // certificate.
    const bool ok = bn && X509_set_version(cert.get(), 2) == 1 && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) &&
                    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400L) &&
                    X509_set_pubkey(cert.get(), key) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>("qubrix"), -1, -1, 0) == 1 &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1;
    BN_free(bn);
    if (!ok) cert.reset();
    return cert;
}

// Writes the private key as PEM without encryption, as no cipher is given. Whoever stores the text
// has to restrict who can read it.
std::string keyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed on return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string certPem(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

namespace {

// A server certificate for address (and hostName) signed by the CA, into out.
bool makeServerCert(EVP_PKEY* caKey, X509* ca, const std::string& address, const std::string& hostName,
                    QopAccountPems& out, std::string& why) {
    PKey serverKey = newKey();
    if (!serverKey) {
        why = "cannot make the account service's key";
        return false;
    }
    // Clients match the name or address they connected to against this list. With a host name it
    // reads DNS:name,IP:address, and without one just IP:address.
    std::string san = "IP:" + address;
    if (!hostName.empty()) san = "DNS:" + hostName + "," + san;
    Cert server = newCert(serverKey.get(), hostName.empty() ? address : hostName, kAccountServerCertDays);
    // The issuer name must equal the CA's subject or the chain cannot be built. "keyid:always"
    // fails if the CA certificate has no subject key identifier, which is why qopMakeAccountCerts
    // adds one.
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca)) != 1 ||
        !addExt(server.get(), ca, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExt(server.get(), ca, NID_key_usage, "critical,digitalSignature") ||
        !addExt(server.get(), ca, NID_ext_key_usage, "serverAuth") ||
        !addExt(server.get(), ca, NID_subject_alt_name, san) ||
        !addExt(server.get(), ca, NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey, EVP_sha256()) <= 0) {
        why = "cannot make the account service's certificate for " + san;
        return false;
    }
    out.serverKey = keyPem(serverKey.get());
    out.serverCert = certPem(server.get());
    if (out.serverKey.empty() || out.serverCert.empty()) {
        why = "cannot write the account service's keys and certificates";
        return false;
    }
    return true;
}

}  // namespace

bool qopMakeAccountCerts(const std::string& network, const std::string& address, const std::string& hostName,
                         QopAccountPems& out, std::string& why) {
    PKey caKey = newKey();
    if (!caKey) {
        why = "cannot make the account service's keys";
        return false;
    }
    Cert ca = newCert(caKey.get(), "qubrix " + network + " account CA", kAccountCaDays);
    // The CA is its own issuer, so its own subject is set as issuer and it is passed twice to
    // addExt. With pathlen:0 it can sign server certificates but no further authority.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) <= 0) {
        why = "cannot make the account service's certificate authority";
        return false;
    }
    out.caKey = keyPem(caKey.get());
    out.caCert = certPem(ca.get());
    if (out.caKey.empty() || out.caCert.empty()) {
        why = "cannot write the account service's keys and certificates";
        return false;
    }
    return makeServerCert(caKey.get(), ca.get(), address, hostName, out, why);
}

// Signs a certificate for a further address with an existing CA. No host name is passed on, so the
// certificate is valid for the address alone.
bool qopSignAccountServerCert(const std::string& caKeyPem, const std::string& caCertPem, const std::string& address,
                              QopAccountPems& out, std::string& why) {
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(caKeyPem.data(), static_cast<int>(caKeyPem.size())),
                                                     &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(caCertPem.data(), static_cast<int>(caCertPem.size())), &BIO_free);
    PKey caKey(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    Cert ca(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    // Without this comparison a key from another authority would still sign, and clients would
    // reject the certificate only later.
    if (!caKey || !ca || X509_check_private_key(ca.get(), caKey.get()) != 1) {
        why = "the account service's certificate authority and its key cannot be read, or do not match";
        return false;
    }
    // The CA's texts are handed back unchanged, so the caller gets the same full set as from
    // qopMakeAccountCerts.
    out.caKey = caKeyPem;
    out.caCert = caCertPem;
    return makeServerCert(caKey.get(), ca.get(), address, std::string(), out, why);
}

}  // namespace qbxop
