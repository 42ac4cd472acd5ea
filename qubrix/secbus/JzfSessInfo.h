#pragma once
// The session-info record: the management-bus port of the running back end
// and who is logged in where. The back end's front-end agent writes it while
// a user is online; the front ends read it to attach instead of launching a
// second back end.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JzfBaseImpl.h"

namespace jelvan {

class JzfSessInfo : public JzfBaseImpl<JzfSessInfo> {
public:
    // Others read the file to find the bus: world-readable, owner-written.
    static constexpr int kFileMode = 0644;

    JzfSessInfo();
    JzfSessInfo(std::uint16_t port, const std::string& userName, const std::string& domain,
                const std::string& location);
    ~JzfSessInfo() override;

    static std::shared_ptr<JzfSessInfo> create(std::uint16_t port, const std::string& userName,
                                               const std::string& domain, const std::string& location);

    static const std::uint8_t& staticTypeID();
    static const std::string& srefClassName();
    virtual const std::uint8_t& dynamicTypeID() const;
    virtual void toStream(std::ostream& os) const;

    // save_toFile with the mode 0644: 0 saved, -1 not (why, when given,
    // says what failed).
    int save2File(const std::string& path, std::string* why = nullptr) const;

    std::uint16_t getPort() const { return mPort; }
    const std::string& refUserName() const { return mUserName; }
    const std::string& refDomain() const { return mDomain; }
    const std::string& refLocation() const { return mLocation; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar & mPort & mUserName & mDomain & mLocation;
    }

private:
    std::uint16_t mPort = 0;
    std::string mUserName;
    std::string mDomain;
    std::string mLocation;
};

}  // namespace jelvan
