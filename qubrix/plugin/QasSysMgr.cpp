/*
 * Keeps the app plug-ins in a table under their app type ids, next to a private copy of the buddy
 * list, and answers lookups from both. A click enters at dispatch2App, which finds the plug-in and
 * reduces its result to 0 or -1; questions about buddies read the machine and user that
 * lookupAmigoInfo fills in. Both tables start empty, so initPlugins or addPlugin must run before a
 * dispatch can succeed, and refreshAmigoList before a buddy is known.
 */
#include "QasSysMgr.h"

#include <new>
#include <sstream>

#include "JprLog.h"
#include "QapPxyBrw.h"
#include "QapVnc.h"

namespace jelvan {

namespace {

// The explicit length keeps a zero byte inside the id from cutting the key short. An empty HIT
// gives an empty key, which addPlugin and findPlugin avoid by testing the pointer first.
std::string qasHitKey(const JcsHitPtr& hit) {
    return hit ? std::string(reinterpret_cast<const char*>(hit->data()), JipHIT::kBytes) : std::string();
}

}  // namespace

std::string qasHitStr(const JcsHitPtr& hit) {
    if (!hit) return "(null)";
    std::ostringstream os;
    hit->toStream(os);
    return os.str();
}

QasSysMgr::Ptr QasSysMgr::create(const std::shared_ptr<JpsThread>& thread) {
    try {
        return Ptr(new QasSysMgr(thread));
    } catch (const std::bad_alloc&) {
        JLOG_RETURN_ERROR("out of memory");
        return Ptr();
    }
}

QasSysMgr::~QasSysMgr() = default;

// One plug-in's failure does not stop the other, so the result lies between 0 and 2. A plug-in
// that was made but refused by addPlugin is not counted.
int QasSysMgr::initPlugins() {
    int made = 0;
    if (QapAppBase::Ptr p = QapPxyBrw::create(mThread)) {
        made += addPlugin(p) ? 1 : 0;
    } else {
        JLOG_WARNING("error initializing Proxy plugin");
    }
    if (QapAppBase::Ptr p = QapVnc::create(mThread)) {
        made += addPlugin(p) ? 1 : 0;
    } else {
        JLOG_WARNING("error initializing Vnc plugin");
    }
    return made;
}

bool QasSysMgr::addPlugin(const QapAppBase::Ptr& plugin) {
    if (!plugin || !plugin->refATIDPtr()) return false;
    // emplace leaves an existing entry untouched, so the first plug-in of an id stays in service.
    if (!mPlugins.emplace(qasHitKey(plugin->refATIDPtr()), plugin).second) {
        JLOG_ERROR("duplicated Plugin App: %s", qasHitStr(plugin->refATIDPtr()));
        return false;
    }
    return true;
}

QapAppBase::Ptr QasSysMgr::findPlugin(const JcsHitPtr& appTypeId) const {
    auto it = appTypeId ? mPlugins.find(qasHitKey(appTypeId)) : mPlugins.end();
    return it == mPlugins.end() ? QapAppBase::Ptr() : it->second;
}

int QasSysMgr::dispatch2App(const JcsHitPtr& appTypeId, const std::string& head, const JcsHitPtr& hit,
                            const JcsHitPtr& buddyMachineHIT) {
    QapAppBase::Ptr plugin = findPlugin(appTypeId);
    if (!plugin) {
        JLOG_WARNING("Plugin App not found: %s", qasHitStr(appTypeId));
        return -1;
    }
    // A front end's order may name no machine at all.
    if (!buddyMachineHIT) {
        JLOG_WARNING("no buddy machine for Plugin App: %s", qasHitStr(appTypeId));
        return -1;
    }
    const int r = plugin->recvMsgByHead(head, hit, buddyMachineHIT);
    if (r == 0) return 0;
    // A 2 is logged but still counts as handled; other non-zero results, such as 3, become -1.
    if (r == 2) {
        JLOG_ERROR("bad return value: %d", r);
        return 0;
    }
    JLOG_WARNING("error calling Plugin Obj: %d (%s,%s)", r, plugin->refNameStr(), qasHitStr(appTypeId));
    return -1;
}

std::list<JcsApp::Ptr> QasSysMgr::listAppInfoPtrs() const {
    std::list<JcsApp::Ptr> apps;
    for (const auto& entry : mPlugins)
        apps.push_back(JcsApp::create(entry.second->refATIDPtr(), entry.second->refNameStr()));
    return apps;
}

std::list<JcsApp> QasSysMgr::listAppInfos() const {
    std::list<JcsApp> apps;
    for (const auto& entry : mPlugins) apps.emplace_back(entry.second->refATIDPtr(), entry.second->refNameStr());
    return apps;
}

// The new list is built in full before the swap, so an exception while copying leaves the old one
// in use.
void QasSysMgr::refreshAmigoList(const std::list<JcsAmigo>& amigos) {
    std::list<JcsAmigo::Ptr> copy;
    for (const JcsAmigo& a : amigos) copy.push_back(std::make_shared<JcsAmigo>(a));
    mAmigos.swap(copy);
}

std::string QasSysMgr::getAppName(const JcsHitPtr& appTypeId) const {
    QapAppBase::Ptr plugin = findPlugin(appTypeId);
    return plugin ? plugin->refNameStr() : std::string();
}

// A HIT for which the lookup also yields a machine is not a PAL, even when its user is found.
bool QasSysMgr::isPal(const JcsHitPtr& hit) const {
    JcsAmigo::Ptr machine, user;
    JcsAmigo::lookupAmigoInfo(mAmigos, hit, machine, user);
    return user && !machine;
}

JcsHitPtr QasSysMgr::getUidHIT4Mid(const JcsHitPtr& machineHIT) const {
    JcsAmigo::Ptr machine, user;
    JcsAmigo::lookupAmigoInfo(mAmigos, machineHIT, machine, user);
    if (!machine) {
        JLOG_WARNING("MID %s not fund (%d)", qasHitStr(machineHIT), mAmigos.size());
        return JcsHitPtr();
    }
    if (!user) {
        JLOG_WARNING("UID for MID %s not fund (%s, %d)", machine->refNameStr(), qasHitStr(machineHIT), mAmigos.size());
        return JcsHitPtr();
    }
    return user->refHITPtr();
}

// The user is tested first, so a machine without a known user has an empty name; user bob with
// machine mac gives "bob-at-mac".
std::string QasSysMgr::getBuddyName(const JcsHitPtr& hit) const {
    JcsAmigo::Ptr machine, user;
    JcsAmigo::lookupAmigoInfo(mAmigos, hit, machine, user);
    if (!user) return std::string();
    if (machine) return user->refNameStr() + "-at-" + machine->refNameStr();
    return user->refNameStr();
}

}  // namespace jelvan
