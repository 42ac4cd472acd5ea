#pragma once
// The session cookie on disk: the cookie file holds one record of 0xDE with
// the cookie as a byte string (a new session's cookie is 20 raw bytes and
// may hold any byte, zero included). Only its owner may read it (0600).
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JzfBaseImpl.h"

namespace jelvan {

class JzfCookie : public JzfBaseImpl<JzfCookie> {
public:
    static constexpr int kFileMode = 0600;

    JzfCookie();
    explicit JzfCookie(const std::string& cookie);
    ~JzfCookie() override;

    static std::shared_ptr<JzfCookie> create(const std::string& cookie);

    static const std::uint8_t& staticTypeID();
    static const std::string& srefClassName();
    virtual const std::uint8_t& dynamicTypeID() const;
    // Writes nothing: the cookie is a secret.
    virtual void toStream(std::ostream& os) const;

    // 0 saved (atomically, created 0600), -1 not saved (why, when given,
    // says what failed).
    int save2File(const std::string& path, std::string* why = nullptr) const;

    const std::string& refCookie() const { return mCookie; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mCookie;
    }

private:
    std::string mCookie;
};

}  // namespace jelvan
