#pragma once
// The default-user record (0xDD): one login the system may use without
// asking (the boot-time service, `qubrix-cli start` without a user, the
// GUI's login dialog). The password is kept only in its stored form
// (JprCrypto::encryptB64), never in clear. The file is root's and 0600: the
// stored form is a fixed reversible transform, so only the boot service and
// the set-uid tool (both root) may read it.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JzfBaseImpl.h"

namespace jelvan {

class JzfDefUser : public JzfBaseImpl<JzfDefUser> {
public:
    static constexpr int kFileMode = 0600;

    JzfDefUser();
    // The password already in stored form.
    JzfDefUser(const std::string& domainListPath, const std::string& domain, const std::string& location,
               const std::string& user, const std::string& storedPassword);
    ~JzfDefUser() override;

    // Encrypts the clear password; an empty pointer when it cannot be stored
    // (too long for the encryption buffer, or the cipher failed).
    static std::shared_ptr<JzfDefUser> create(const std::string& domainListPath, const std::string& domain,
                                              const std::string& location, const std::string& user,
                                              const std::string& password);

    static const std::uint8_t& staticTypeID();
    static const std::string& srefClassName();
    virtual const std::uint8_t& dynamicTypeID() const;
    virtual void toStream(std::ostream& os) const;

    // 0 saved and set to 0600, -1 not saved.
    int save2File(const std::string& path) const;
    // User, location and domain each byte for byte equal; the password is not compared.
    bool isMatched(const std::string& user, const std::string& location, const std::string& domain) const;

    const std::string& refDomainListPath() const { return mDomainListPath; }
    const std::string& refDomain() const { return mDomain; }
    const std::string& refLocation() const { return mLocation; }
    const std::string& refUser() const { return mUser; }
    const std::string& refStoredPassword() const { return mPassword; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mDomainListPath & mDomain & mLocation & mUser & mPassword;
    }

private:
    std::string mDomainListPath;
    std::string mDomain;
    std::string mLocation;
    std::string mUser;
    std::string mPassword;
};

}  // namespace jelvan
