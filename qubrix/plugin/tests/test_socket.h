#pragma once
// A channel end for the plug-in base's bookkeeping tests, where no
// transport is involved: it records what is sent and whether it was closed.
#include <string>
#include <vector>

#include "QaiSocket.h"
#include "plugin_fixture.h"

namespace plugintest {

class TestSocket : public jelvan::QaiSocket {
public:
    explicit TestSocket(const std::string& id, std::uint8_t remote = 0x11)
        : mId(id), mAtid(hitOf(0xA1)), mLocal(hitOf(0x01)), mRemote(hitOf(remote)) {}
    int send(const std::string& data, jelvan::QaiSentCB) override {
        sent.push_back(data);
        return 0;
    }
    int close() override {
        ++closes;
        return 0;
    }
    bool operator==(const QaiSocket& o) const override { return o.refSessIdStr() == mId; }
    const HitPtr& refATIDPtr() const override { return mAtid; }
    const HitPtr& refLocalHITPtr() const override { return mLocal; }
    const HitPtr& refRemoteHITPtr() const override { return mRemote; }
    const std::string& refSessIdStr() const override { return mId; }
    void toStream(std::ostream& os) const override { os << "sock<" << mId << ">"; }

    std::vector<std::string> sent;
    int closes = 0;

private:
    std::string mId;
    HitPtr mAtid, mLocal, mRemote;
};

}  // namespace plugintest
