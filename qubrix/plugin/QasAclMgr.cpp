/*
 * Decides whether a buddy's machine may use an app, from a table of cells keyed by app and user.
 * create fills the table from the ACL file, setAclTable replaces it and may write it back, and
 * lookupPolicy reads it for each decision. Buddy and app status is asked of the system manager at
 * the time of use, so a cell can stay in the table while it is neither listed nor honoured.
 */
#include "QasAclMgr.h"

#include <new>
#include <sstream>
#include <boost/filesystem/path.hpp>

#include "JprLog.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JzfAclInfo.h"
#include "JzfUtils.h"
#include "QbxPluginConstants.h"

namespace jelvan {

namespace {

// Drops the trailing newlines of the streamed text so that it fits in one log line.
std::string aclCellStr(const JcsAclCell& cell) {
    std::ostringstream os;
    cell.toStream(os);
    std::string text = os.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

QasAclMgr::QasAclMgr(const QasSysMgr::Ptr& sysMgr, const std::string& networkName, const std::string& userName,
                     const JcsHitPtr& myUserHIT)
    : mNetworkName(networkName), mUserName(userName), mSysMgr(sysMgr), mMyUserHIT(myUserHIT) {}

QasAclMgr::~QasAclMgr() = default;

// Gives null only when the manager cannot be allocated or sysMgr is null. Trouble with the file
// leaves a working manager with an empty table, whose answer for a known buddy is to ask.
QasAclMgr::Ptr QasAclMgr::create(const QasSysMgr::Ptr& sysMgr, const std::string& networkName,
                                 const std::string& userName, const JcsHitPtr& myUserHIT) {
    Ptr mgr;
    try {
        mgr.reset(new QasAclMgr(sysMgr, networkName, userName, myUserHIT));
    } catch (const std::bad_alloc&) {
        mgr.reset();
    }
    if (!mgr || !sysMgr) {
        JLOG_RETURN_ERROR("error creating ACL Manager");
        return Ptr();
    }
    mgr->mPath = JzfUtils::sgetAclInfoPathStr(userName, networkName);
    if (mgr->mPath.empty()) {
        JLOG_WARNING("no ACL Info file for network '%s' and user '%s': not a folder name", networkName, userName);
        return mgr;
    }
    std::shared_ptr<JzfAclInfo> info = JzfAclInfo::load_fromFile(mgr->mPath);
    if (!info) {
        // Loading gives null both for a missing and for an unreadable file. The existence test
        // only picks the log level: a missing file is normal, one that does not parse deserves a
        // warning.
        if (JpsUtils::fsExists(JpsUtils::str2Path(mgr->mPath))) {
            JLOG_WARNING("ACL Info file does not parse; starting with an empty table (%s)", mgr->mPath);
        } else {
            JLOG_DEBUG("No ACL Info file found (%s)", mgr->mPath);
        }
        return mgr;
    }
    // The entries are checked before any is converted, and one bad entry discards the whole file,
    // so the table is not filled from part of it.
    for (const JzfAclInfo::AclEntry& entry : info->refEntries()) {
        if (!entry.hasHitSizedFields()) {
            JLOG_WARNING("ACL Info file holds an entry that names no HITs; starting with an empty table (%s)",
                         mgr->mPath);
            return mgr;
        }
    }
    JLOG_DEBUG("read ACL Info from file '%s'", mgr->mPath);
    // Loads without saving, so that starting up does not rewrite the file, which would drop cells
    // of buddies or apps absent at that moment.
    mgr->setAclTable(JzfAclInfo::AclEntry::entries2cells(info->refEntries()), false);
    return mgr;
}

// Cells of users who are not PALs, or of apps not installed, are logged but still taken. The count
// can therefore exceed what is saved: of three cells for current buddies and installed apps, one a
// duplicate and one set to ask, the result is 2 and the file gets 1. A failed save is only logged;
// the new table stays in force.
int QasAclMgr::setAclTable(const std::list<JcsAclCell>& cells, bool save) {
    mTable.clear();
    int count = 0;
    for (const JcsAclCell& cell : cells) {
        if (!cell.refATIDPtr() || !cell.refUidHITPtr()) {
            JLOG_WARNING("AclTable entry without HITs dropped");
            continue;
        }
        if (!mSysMgr->isPal(cell.refUidHITPtr()))
            JLOG_NOTICE("Peer '%s' (%s) is NOT a PAL", mSysMgr->getBuddyName(cell.refUidHITPtr()),
                        qasHitStr(cell.refUidHITPtr()));
        if (mSysMgr->getAppName(cell.refATIDPtr()).empty())
            JLOG_NOTICE("App of Type '%s' is not available", qasHitStr(cell.refATIDPtr()));
        // emplace leaves an existing key alone, which is how the first of two duplicates wins.
        if (!mTable.emplace(cell.getCellIdStr(), JcsAclCell::create(cell)).second) {
            JLOG_WARNING("duplicated AclTable entry: %s", aclCellStr(cell));
            continue;
        }
        ++count;
    }
    if (save) {
        if (mPath.empty()) {
            JLOG_WARNING("error saving ACL Info to file '%s'", mPath);
            return count;
        }
        std::shared_ptr<JzfAclInfo> info = JzfAclInfo::create(listAclCells());
        if (!info) {
            JLOG_WARNING("error creating AclInfo File object");
        } else if (JzfAclInfo::save_toFile(*info, mPath) != 0) {
            JLOG_WARNING("error saving ACL Info to file '%s'", mPath);
        } else {
            JLOG_INFO("ok saving ACL Info to file '%s'", mPath);
        }
    }
    return count;
}

std::list<JcsAclCell> QasAclMgr::listAclCells() const {
    std::list<JcsAclCell> kept;
    for (const auto& entry : mTable) {
        const JcsAclCell& cell = *entry.second;
        if (!mSysMgr->isPal(cell.refUidHITPtr())) {
            JLOG_NOTICE("Peer '%s' (%s) is NOT a PAL", mSysMgr->getBuddyName(cell.refUidHITPtr()),
                        qasHitStr(cell.refUidHITPtr()));
            continue;
        }
        const std::string app = mSysMgr->getAppName(cell.refATIDPtr());
        if (app.empty()) {
            JLOG_NOTICE("App of Type '%s' is not available", qasHitStr(cell.refATIDPtr()));
            continue;
        }
        JLOG_NOTICE("App of Type '%s'(%s)", qasHitStr(cell.refATIDPtr()), app);
        // Cells set to ask are left out because lookupPolicy also answers ask where it finds no
        // cell, so they need no place in the file.
        if (JcsAclCell::sgetPolicyType(cell.getPolicy()) != JcsAclCell::POLICY_ASK) kept.push_back(cell);
    }
    return kept;
}

// The order of the tests matters. The machine is first mapped to its user, since cells name users
// and not machines; the user's own machines are allowed next, even with a null app id. For others
// a null app id means ask.
int QasAclMgr::lookupPolicy(const JipHIT::ConstPtr& atid, const JipHIT::ConstPtr& requesterHIT) {
    const JcsHitPtr user = mSysMgr->getUidHIT4Mid(requesterHIT);
    if (!user) return kUnknownMachine;
    // My own other machines: the same user identity, whatever its name says.
    if (mMyUserHIT && jcsSameHIT(user, mMyUserHIT)) return kAllow;
    if (!atid) return kAsk;
    // The key must be built in the same form as getCellIdStr gives in setAclTable, or stored cells
    // would not be found and every buddy would be asked about.
    auto it = mTable.find(JcsAclCell::makeCellIdStr(*atid, *user));
    if (it == mTable.end()) return kAsk;
    const JcsAclCell& cell = *it->second;
    // Checked at each decision and not just on loading, so removing a buddy takes effect at once,
    // even against a cell that allows.
    if (!mSysMgr->isPal(cell.refUidHITPtr())) {
        JLOG_NOTICE("Peer '%s' (%s) is NOT a PAL", mSysMgr->getBuddyName(cell.refUidHITPtr()),
                    qasHitStr(cell.refUidHITPtr()));
        return kDeny;
    }
    if (mSysMgr->getAppName(cell.refATIDPtr()).empty()) {
        JLOG_NOTICE("App of Type '%s' is not available", qasHitStr(cell.refATIDPtr()));
        return kDeny;
    }
    return JcsAclCell::sgetPolicyType(cell.getPolicy());
}

std::string QasAclMgr::getAppName(const JipHIT::ConstPtr& atid) {
    return mSysMgr->getAppName(atid);
}

std::string QasAclMgr::getBuddyName(const JipHIT::ConstPtr& hit) {
    return mSysMgr->getBuddyName(hit);
}

}  // namespace jelvan
