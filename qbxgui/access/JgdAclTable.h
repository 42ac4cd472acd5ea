#pragma once
// The buddy app-services grid without a window: one row per buddy user, one
// column per app service this machine offers, and in each cell a policy
// (0 ask, 1 allow, 2 deny). Apply sends exactly the cells that are not
// "Ask": a missing cell means ask. The wx grid (wx/JgdGridTable.h) only
// shows and edits this table.
//
// The table is built from the last buddy list and the last access list the
// back end sent (JgdAclMemory): the proxy's slot may hold the list this
// front end sent itself, which carries no apps, and a grid built from it
// would have no columns and wipe every policy on the next Apply.
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JcsAcl.h"
#include "JcsAmigo.h"

namespace jelvan {

class JgdAclTable {
public:
    using Policy = JcsAclCell::PolicyType;
    using HitKey = std::array<std::uint8_t, JipHIT::kBytes>;

    struct UID {};
    struct USERNAME {};
    struct ATID {};
    struct APPNAME {};

    // Entries without a HIT never get in (list_to_array drops them), so the
    // key extractors may read through the pointer.
    struct AmigoHitKey {
        using result_type = HitKey;
        HitKey operator()(const JcsAmigo& a) const { return a.refHITPtr()->bytes(); }
    };
    struct AppIdKey {
        using result_type = HitKey;
        HitKey operator()(const JcsApp& a) const { return a.refAppTypeIdPtr()->bytes(); }
    };

    using Buddies = boost::multi_index_container<
        JcsAmigo,
        boost::multi_index::indexed_by<
            boost::multi_index::random_access<>,
            boost::multi_index::ordered_unique<boost::multi_index::tag<UID>, AmigoHitKey>,
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<USERNAME>,
                boost::multi_index::const_mem_fun<JcsAmigo, const std::string&, &JcsAmigo::refNameStr>>>>;
    using Apps = boost::multi_index_container<
        JcsApp, boost::multi_index::indexed_by<
                    boost::multi_index::random_access<>,
                    boost::multi_index::ordered_unique<boost::multi_index::tag<ATID>, AppIdKey>,
                    boost::multi_index::ordered_unique<
                        boost::multi_index::tag<APPNAME>,
                        boost::multi_index::const_mem_fun<JcsApp, const std::string&, &JcsApp::refNameStr>>>>;

    // What publishing hands the list to (JfsPxy2B::post2updateAclList in the
    // program); its result is ignored, as the dialog is not told.
    using Sender = std::function<int(const JcsAclList::Ptr&)>;

    JgdAclTable(Buddies buddies, Apps apps, const JcsAclList::Cells& cells);
    JgdAclTable(const JgdAclTable&) = delete;
    JgdAclTable& operator=(const JgdAclTable&) = delete;

    // The table of the buddy users (kind 1, the logged-in user's own entry
    // left out) of amigos and the apps and cells of acl; empty with
    // "Return Error: ..." when either list is missing.
    static std::unique_ptr<JgdAclTable> createRaw(const std::shared_ptr<const JcsAmigoList>& amigos,
                                                  const std::shared_ptr<const JcsAclList>& acl);

    // Appends in order; an entry whose HIT (app type id) or name is already
    // held, or that has no HIT, is dropped.
    static void list_to_array(Buddies& to, const std::list<JcsAmigo>& from);
    static void list_to_array(Apps& to, const std::list<JcsApp>& from);
    // The position of the HIT (app type id), -1 when absent.
    static int get_array_seqNo(const Buddies& in, const JcsHitPtr& hit);
    static int get_array_seqNo(const Apps& in, const JcsHitPtr& appTypeId);

    // "Ask", "Allowed", "Denied": a name's position is its policy.
    static const std::vector<std::string>& sref__PolicyNames();
    // The policy named exactly by name; 0 (ask) for any other text.
    static Policy get_PolicyType(const std::string& name);
    // The name of policy; "Ask" with a notice for 3 or more.
    static std::string get_PolicyName(std::uint8_t policy);
    // "Ask,Allowed,Denied".
    static std::string sgetPolicyNames();

    int GetNumberRows() const { return static_cast<int>(mBuddies.size()); }
    int GetNumberCols() const { return static_cast<int>(mApps.size()); }
    std::string GetRowLabelValue(int row) const;
    std::string GetColLabelValue(int col) const;
    std::string GetValue(int row, int col) const;
    void SetValue(int row, int col, const std::string& text);
    // The cell's policy; -1 for a row outside the table, -2 for a column.
    long GetValueAsLong(int row, int col) const;
    void SetValueAsLong(int row, int col, long value);
    // The longest app name in bytes, 0 without apps.
    std::size_t getMaxAppNameLen() const;

    const Buddies& refBuddies() const { return mBuddies; }
    const Apps& refApps() const { return mApps; }
    // The columns' apps as a list, in order.
    JcsAclList::Apps appList() const { return JcsAclList::Apps(mApps.begin(), mApps.end()); }

    // The list Apply sends: every cell that is not "Ask", row by row, with
    // no apps. Empty when the table has no row or no column: then nothing
    // the user could have set exists, and an empty list would only wipe the
    // back end's policies.
    JcsAclList::Ptr makeAclList() const;
    // Sends makeAclList through send; the number of cells sent, 0 when
    // nothing was sent.
    int publishAclTable(const Sender& send) const;

private:
    bool inside(int row, int col) const {
        return row >= 0 && row < GetNumberRows() && col >= 0 && col < GetNumberCols();
    }

    Buddies mBuddies;
    Apps mApps;
    std::vector<std::vector<std::uint8_t>> mCells;
};

// The last access list the back end sent (its lists carry the flag true;
// the one this front end sends has it false), and what this front end
// applied since: a grid opened before the back end's answer shows what was
// applied, so that its Ok sends that again instead of the older cells.
// Process-wide, GUI thread and tests only, under its own lock all the same.
class JgdAclMemory {
public:
    static JgdAclMemory& instance();
    // The list to build the grid from: stored when the back end sent it (it
    // is kept, and it answers whatever was applied before), else what was
    // applied since the back end's last list, else that list, else none.
    std::shared_ptr<const JcsAclList> pick(const std::shared_ptr<const JcsAclList>& stored);
    // Apply sent cells for the apps of the grid: shown until the back end
    // sends its list again.
    void applied(const JcsAclList::Cells& cells, const JcsAclList::Apps& apps);
    void forget();

private:
    std::mutex mLock;
    std::shared_ptr<const JcsAclList> mFromBackEnd;
    std::shared_ptr<const JcsAclList> mApplied;
};

}  // namespace jelvan
