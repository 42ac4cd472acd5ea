#pragma once
// The access lists of the app services: one cell per app and buddy user
// (ask, allow, deny), kept in the ACL file of the user and network between
// runs, and the decision for every channel a buddy's machine asks for.
//
// Decisions (lookupPolicy): a machine of the logged-in user (its user HIT is
// mine) is always allowed; a machine no buddy list entry knows is 3; no cell
// is 0 (ask); a cell of a buddy who is no longer a PAL, or of an app not
// installed, denies; otherwise the cell's policy.
//
// Runs on the "PLUGIN facade" thread.
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "JcsAcl.h"
#include "QasAclView.h"
#include "QasSysMgr.h"

namespace jelvan {

class QasAclMgr : public QasAclView {
public:
    using Ptr = std::shared_ptr<QasAclMgr>;

    // Loads the table from the file of (network, user). A file that does not
    // parse, or whose entries do not name HITs, starts an empty table.
    static Ptr create(const QasSysMgr::Ptr& sysMgr, const std::string& networkName, const std::string& userName,
                      const JcsHitPtr& myUserHIT);
    ~QasAclMgr() override;

    // Cells of current buddies and installed apps that allow or deny, in table order.
    std::list<JcsAclCell> listAclCells() const;
    // Replaces the table (the first of duplicate cells wins); with save, the
    // file gets listAclCells. The number of cells taken.
    int setAclTable(const std::list<JcsAclCell>& cells, bool save);

    int lookupPolicy(const JipHIT::ConstPtr& atid, const JipHIT::ConstPtr& requesterHIT) override;
    std::string getAppName(const JipHIT::ConstPtr& atid) override;
    std::string getBuddyName(const JipHIT::ConstPtr& hit) override;

    // Empty when the names cannot make a safe path (no file is then read or written).
    const std::string& refFilePath() const { return mPath; }
    std::size_t getTableSize() const { return mTable.size(); }
    virtual void toStream(std::ostream&) const {}

private:
    QasAclMgr(const QasSysMgr::Ptr& sysMgr, const std::string& networkName, const std::string& userName,
              const JcsHitPtr& myUserHIT);

    std::map<std::string, JcsAclCell::Ptr> mTable;  // by JcsAclCell::getCellIdStr
    std::string mNetworkName;
    std::string mUserName;
    QasSysMgr::Ptr mSysMgr;
    JcsHitPtr mMyUserHIT;
    std::string mPath;
};

}  // namespace jelvan
