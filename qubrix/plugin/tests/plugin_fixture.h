#pragma once
// A buddy list and plug-ins of the tests' own for the system and ACL
// managers: apps with chosen type ids and names, and HITs from one byte.
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "JcsAmigo.h"
#include "JipHIT.h"
#include "JprTestDir.h"
#include "QapAppBase.h"

namespace plugintest {

using namespace jelvan;

inline JcsHitPtr hitOf(std::uint8_t fill) {
    std::uint8_t bytes[16];
    for (auto& b : bytes) b = fill;
    return JipHIT::create(bytes);
}

inline JcsAmigo userRec(std::uint8_t fill, const std::string& name) {
    return JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, hitOf(fill), name, {}, 0);
}
inline JcsAmigo machineRec(std::uint8_t fill, const std::string& name, std::uint32_t vip = 0) {
    return JcsAmigo(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, true, hitOf(fill), name, {}, vip);
}

// A plug-in whose click answer the test chooses.
class TestApp : public QapAppBase {
public:
    TestApp(const JcsHitPtr& atid, const std::string& name, int answer = 0)
        : QapAppBase(std::shared_ptr<JpsThread>()), mAtid(atid), mName(name), mAnswer(answer) {}
    int recvMsgByHead(const std::string& head, const JcsHitPtr&, const JcsHitPtr& buddy) override {
        lastHead = head;
        lastBuddy = buddy;
        ++clicks;
        return mAnswer;
    }
    const JcsHitPtr& refATIDPtr() const override { return mAtid; }
    const std::string& refNameStr() const override { return mName; }

    std::string lastHead;
    JcsHitPtr lastBuddy;
    int clicks = 0;

private:
    JcsHitPtr mAtid;
    std::string mName;
    int mAnswer;
};

// HOME pointed at a fresh directory for one test.
class TestHome {
public:
    TestHome() : mDir(jelvan::testsupport::JprTestDir::fresh("home")) {
        const char* old = std::getenv("HOME");
        mHad = old != nullptr;
        if (mHad) mOld = old;
        ::setenv("HOME", mDir.c_str(), 1);
    }
    ~TestHome() {
        if (mHad) {
            ::setenv("HOME", mOld.c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    const std::string& dir() const { return mDir; }
    std::string confDir() const { return mDir + "/.qubrix"; }

private:
    std::string mDir;
    std::string mOld;
    bool mHad = false;
};

}  // namespace plugintest
