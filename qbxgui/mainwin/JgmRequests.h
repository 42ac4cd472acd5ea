#pragma once
// What the main window and its dialogs ask of the back end. The program
// hands the frame the proxy's requests (JgmProxyRequests); each call only
// queues the request on "Proxy-To-Backend" and returns the queueing result,
// so nothing here waits for the back end.
#include <cstdint>
#include <memory>
#include <string>

#include "JcsAmigo.h"
#include "JcsTypes.h"

namespace jelvan {

class JgmRequests {
public:
    using Ptr = std::shared_ptr<JgmRequests>;
    virtual ~JgmRequests() = default;
    virtual int invitePeer(const std::string& user) = 0;
    virtual int acceptPeer(const std::string& user) = 0;
    virtual int rejectPeer(const std::string& user) = 0;
    virtual int sunderPal(const std::string& user) = 0;
    virtual int runApp(const JcsHitPtr& appTypeId, const JcsHitPtr& palHIT, const JcsHitPtr& buddyHIT) = 0;
    // Event id 0 sends nothing.
    virtual int doneEvent(EventAnswerCode answer, std::int32_t eventId) = 0;
};

// The front-end proxy's static requests.
class JgmProxyRequests : public JgmRequests {
public:
    static Ptr create() { return std::make_shared<JgmProxyRequests>(); }
    int invitePeer(const std::string& user) override;
    int acceptPeer(const std::string& user) override;
    int rejectPeer(const std::string& user) override;
    int sunderPal(const std::string& user) override;
    int runApp(const JcsHitPtr& appTypeId, const JcsHitPtr& palHIT, const JcsHitPtr& buddyHIT) override;
    int doneEvent(EventAnswerCode answer, std::int32_t eventId) override;
};

// What the frame needs of the GUI application that owns it: the logged-in
// user's names, and the windows and steps the application itself owns.
class JgmSession {
public:
    using Ptr = std::shared_ptr<JgmSession>;
    virtual ~JgmSession() = default;
    virtual std::string getUsernameStr() const = 0;
    virtual std::string getLocationStr() const = 0;
    virtual std::string getDomainStr() const = 0;
    virtual bool isLoggedIn() const = 0;
    // The exit request that asks the user first (close box, skin close, tray Exit).
    virtual void requestExit() = 0;
    // The properties and buddy app-services dialogs (their own Parts).
    virtual void showProperties() = 0;
    virtual void showBuddyServices() = 0;
};

}  // namespace jelvan
