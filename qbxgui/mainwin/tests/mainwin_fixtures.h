#pragma once
// Buddy records as the back end's list carries them, and a recorder of the
// requests the windows make (each also built as the real bus payload).
#include <cstdint>
#include <string>
#include <vector>

#include "JcsAmigo.h"
#include "JcsMsgs.h"
#include "JgmRequests.h"

namespace mwtest {

inline jelvan::JcsHitPtr hit(std::uint8_t seed) {
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    return jelvan::JcsHitPtr(jelvan::JipHIT::create(b));
}
inline jelvan::JcsAmigo pal(const std::string& name, int status, std::uint8_t seed = 1) {
    return jelvan::JcsAmigo(jelvan::CHUM_OBJ_USER, static_cast<jelvan::ChumStatusType>(status), false, hit(seed), name,
                            {}, 0);
}
inline jelvan::JcsAmigo machine(const std::string& name, std::uint32_t vip, std::uint8_t seed = 100,
                                jelvan::JcsAmigo::AppList apps = {}) {
    return jelvan::JcsAmigo(jelvan::CHUM_OBJ_MACHINE, jelvan::CHUM_ST_ONLINE, false, hit(seed), name,
                            std::move(apps), vip);
}

// What a window asked for, in order: "accept:bob", "done:2@7"...
class Recorder : public jelvan::JgmRequests {
public:
    int invitePeer(const std::string& u) override { return add("invite:" + u); }
    int acceptPeer(const std::string& u) override { return add("accept:" + u); }
    int rejectPeer(const std::string& u) override { return add("reject:" + u); }
    int sunderPal(const std::string& u) override { return add("sunder:" + u); }
    int runApp(const jelvan::JcsHitPtr& app, const jelvan::JcsHitPtr& pal, const jelvan::JcsHitPtr& buddy) override {
        return add("run:" + (app ? to_string(*app) : std::string("-")) + "," + (pal ? to_string(*pal) : "-") + "," +
                   (buddy ? to_string(*buddy) : "-"));
    }
    int doneEvent(jelvan::EventAnswerCode answer, std::int32_t eventId) override {
        if (eventId == 0) return 0;  // as the proxy: nothing is sent
        char buf[48];
        std::snprintf(buf, sizeof buf, "done:0x%x@%d", static_cast<unsigned>(answer), eventId);
        return add(buf);
    }
    std::vector<std::string> calls;

private:
    int add(const std::string& s) {
        calls.push_back(s);
        return 0;
    }
};

}  // namespace mwtest
