#pragma once
// The app plug-ins of the back end, keyed by app type id, and a copy of the
// buddy list: who is a buddy (a PAL), which user a machine belongs to, what
// a buddy is called. Hands a user's click to the plug-in of its app.
//
// Everything runs on the "PLUGIN facade" thread.
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "JcsAmigo.h"
#include "JpsThread.h"
#include "QapAppBase.h"

namespace jelvan {

class QasSysMgr {
public:
    using Ptr = std::shared_ptr<QasSysMgr>;

    static Ptr create(const std::shared_ptr<JpsThread>& thread);
    QasSysMgr(const QasSysMgr&) = delete;
    QasSysMgr& operator=(const QasSysMgr&) = delete;
    virtual ~QasSysMgr();

    // Makes the two plug-ins (proxy browser, remote desktop): how many.
    int initPlugins();
    // Adds a plug-in; false when its app type id has one already.
    bool addPlugin(const QapAppBase::Ptr& plugin);
    // 0 handled; -1 no plug-in for the app, or the plug-in failed.
    int dispatch2App(const JcsHitPtr& appTypeId, const std::string& head, const JcsHitPtr& hit,
                     const JcsHitPtr& buddyMachineHIT);
    std::list<JcsApp::Ptr> listAppInfoPtrs() const;
    std::list<JcsApp> listAppInfos() const;
    void refreshAmigoList(const std::list<JcsAmigo>& amigos);

    std::string getAppName(const JcsHitPtr& appTypeId) const;
    QapAppBase::Ptr findPlugin(const JcsHitPtr& appTypeId) const;
    bool isPal(const JcsHitPtr& hit) const;
    // The user HIT of a machine of the list, or empty.
    JcsHitPtr getUidHIT4Mid(const JcsHitPtr& machineHIT) const;
    // "user", "user-at-location", or empty for an unknown HIT.
    std::string getBuddyName(const JcsHitPtr& hit) const;

    virtual void toStream(std::ostream&) const {}

private:
    explicit QasSysMgr(const std::shared_ptr<JpsThread>& thread) : mThread(thread) {}

    std::map<std::string, QapAppBase::Ptr> mPlugins;  // by the app type id's 16 bytes
    std::list<JcsAmigo::Ptr> mAmigos;
    std::shared_ptr<JpsThread> mThread;
};

// A HIT's text (32 upper-case hex digits), or "(null)".
std::string qasHitStr(const JcsHitPtr& hit);

}  // namespace jelvan
