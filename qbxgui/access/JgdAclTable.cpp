/*
 * Turns a buddy list and an access list into a grid of policies, lets cells be read and edited by
 * position, and turns the grid back into a list to send. createRaw filters the users and fills two
 * indexed containers, whose order fixes the rows and columns; the constructor then places each
 * stored cell by looking up its two ids. publishAclTable gets the outgoing list from makeAclList
 * and hands it to the sender. JgdAclMemory decides, under its lock, which access list the next
 * grid starts from.
 */
#include "JgdAclTable.h"

#include "JgdAccessConstants.h"
#include "JprLog.h"

namespace jelvan {

namespace {

std::string hitText(const JcsHitPtr& hit) { return hit ? to_string(*hit) : std::string("(none)"); }

}  // namespace

// The matrix is sized from the members because the parameters are already moved from, so mBuddies
// and mApps must stay declared before mCells. A pair without a stored cell keeps the initial Ask.
JgdAclTable::JgdAclTable(Buddies buddies, Apps apps, const JcsAclList::Cells& cells)
    : mBuddies(std::move(buddies)),
      mApps(std::move(apps)),
      mCells(mBuddies.size(), std::vector<std::uint8_t>(mApps.size(), JcsAclCell::POLICY_ASK)) {
    // A cell whose buddy or app has no place in the table is logged and skipped. If two cells name
    // the same pair, the later one wins.
    for (const JcsAclCell& cell : cells) {
        const int row = get_array_seqNo(mBuddies, cell.refUidHITPtr());
        if (row < 0 || row >= GetNumberRows()) {
            JLOG_WARNING("User index out of range: %d (%s)", row, hitText(cell.refUidHITPtr()));
            continue;
        }
        const int col = get_array_seqNo(mApps, cell.refATIDPtr());
        if (col < 0 || col >= GetNumberCols()) {
            JLOG_WARNING("App index out of range: %d (%s)", col, hitText(cell.refATIDPtr()));
            continue;
        }
        mCells[row][col] = JcsAclCell::sgetPolicyType(cell.getPolicy());
    }
}

std::unique_ptr<JgdAclTable> JgdAclTable::createRaw(const std::shared_ptr<const JcsAmigoList>& amigos,
                                                    const std::shared_ptr<const JcsAclList>& acl) {
    if (!amigos) {
        JLOG_RETURN_ERROR("%s", "Buddies not found");
        return nullptr;
    }
    if (!acl) {
        JLOG_RETURN_ERROR("%s", "Incoming App Service Configuration not found");
        return nullptr;
    }
    std::list<JcsAmigo> users;
    for (const JcsAmigo& a : amigos->refAmigos()) {
        if (a.getKind() != static_cast<std::uint16_t>(CHUM_OBJ_USER)) continue;
        // The list ends with the logged-in user's own entry: no buddy, and
        // the back end drops any cell of it, so it gets no row.
        if (jcsSameHIT(a.refHITPtr(), amigos->refUserHITPtr())) continue;
        users.push_back(a);
    }
    Buddies buddies;
    list_to_array(buddies, users);
    Apps apps;
    list_to_array(apps, acl->refApps());
    return std::make_unique<JgdAclTable>(std::move(buddies), std::move(apps), acl->refCells());
}

void JgdAclTable::list_to_array(Buddies& to, const std::list<JcsAmigo>& from) {
    for (const JcsAmigo& a : from) {
        if (a.refHITPtr()) to.push_back(a);  // a duplicate HIT or name is refused by the indices
    }
}

// Names are unique keys too: of two apps with different ids but the same name only the first gets
// a column, and the constructor then skips the cells of the second.
void JgdAclTable::list_to_array(Apps& to, const std::list<JcsApp>& from) {
    for (const JcsApp& a : from) {
        if (a.refAppTypeIdPtr()) to.push_back(a);
    }
}

// The lookup goes through the HIT index; project carries the hit over to the positional index,
// where its distance from begin is the row: the third buddy gives 2.
int JgdAclTable::get_array_seqNo(const Buddies& in, const JcsHitPtr& hit) {
    if (!hit) return -1;
    const auto& byHit = in.get<UID>();
    const auto it = byHit.find(hit->bytes());
    if (it == byHit.end()) return -1;
    return static_cast<int>(in.project<0>(it) - in.begin());
}

int JgdAclTable::get_array_seqNo(const Apps& in, const JcsHitPtr& appTypeId) {
    if (!appTypeId) return -1;
    const auto& byId = in.get<ATID>();
    const auto it = byId.find(appTypeId->bytes());
    if (it == byId.end()) return -1;
    return static_cast<int>(in.project<0>(it) - in.begin());
}

const std::vector<std::string>& JgdAclTable::sref__PolicyNames() {
    static const std::vector<std::string> names{"Ask", "Allowed", "Denied"};
    return names;
}

// The index is cast to the policy, so the order of the names must follow the policy values:
// "Denied" at index 2 becomes 2. The match is exact, so "denied" gives Ask.
JgdAclTable::Policy JgdAclTable::get_PolicyType(const std::string& name) {
    const std::vector<std::string>& names = sref__PolicyNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<Policy>(i);
    }
    return JcsAclCell::POLICY_ASK;
}

std::string JgdAclTable::get_PolicyName(std::uint8_t policy) {
    const std::vector<std::string>& names = sref__PolicyNames();
    if (policy >= names.size()) {
        JLOG_NOTICE("unknown policy type: %d", static_cast<int>(policy));
        return names[0];
    }
    return names[policy];
}

std::string JgdAclTable::sgetPolicyNames() {
    std::string joined;
    for (const std::string& n : sref__PolicyNames()) joined += (joined.empty() ? "" : ",") + n;
    return joined;
}

std::string JgdAclTable::GetRowLabelValue(int row) const {
    return row >= 0 && row < GetNumberRows() ? mBuddies[row].refNameStr() : std::string();
}

std::string JgdAclTable::GetColLabelValue(int col) const {
    return col >= 0 && col < GetNumberCols() ? mApps[col].refNameStr() : std::string();
}

std::string JgdAclTable::GetValue(int row, int col) const {
    return inside(row, col) ? get_PolicyName(mCells[row][col]) : get_PolicyName(JcsAclCell::POLICY_ASK);
}

// Text that names no policy sets the cell back to Ask rather than leaving it as it was.
void JgdAclTable::SetValue(int row, int col, const std::string& text) {
    if (row < 0 || row >= GetNumberRows()) {
        JLOG_WARNING("out of range: row # %d (%d)", row, GetNumberRows());
    } else if (col < 0 || col >= GetNumberCols()) {
        JLOG_WARNING("out of range: col # %d (%d, %d)", col, GetNumberCols(), row);
    } else {
        mCells[row][col] = get_PolicyType(text);
    }
}

long JgdAclTable::GetValueAsLong(int row, int col) const {
    if (row < 0 || row >= GetNumberRows()) return -1;
    if (col < 0 || col >= GetNumberCols()) return -2;
    return mCells[row][col];
}

void JgdAclTable::SetValueAsLong(int row, int col, long value) {
    if (!inside(row, col)) return;
    // Out of int's range is no policy either.
    const int v = value < 0 || value > 255 ? -1 : static_cast<int>(value);
    // The range check comes before the narrowing: with a 64-bit long, 4294967297 cut to int would
    // read as 1, Allowed, but arrives here as -1.
    mCells[row][col] = JcsAclCell::sgetPolicyType(v);
}

std::size_t JgdAclTable::getMaxAppNameLen() const {
    std::size_t n = 0;
    for (const JcsApp& a : mApps) n = std::max(n, a.refNameStr().size());
    return n;
}

// A table with cells that are all Ask still gives a list, one without cells, which differs from
// the null of a table lacking rows or columns. The false flag marks the list as this front end's
// own, which pick relies on.
JcsAclList::Ptr JgdAclTable::makeAclList() const {
    if (GetNumberRows() == 0 || GetNumberCols() == 0) return nullptr;
    JcsAclList::Cells cells;
    for (int r = 0; r < GetNumberRows(); ++r) {
        for (int c = 0; c < GetNumberCols(); ++c) {
            if (mCells[r][c] == JcsAclCell::POLICY_ASK) continue;
            cells.emplace_back(mApps[c].refAppTypeIdPtr(), mBuddies[r].refHITPtr(),
                               static_cast<Policy>(mCells[r][c]));
        }
    }
    return JcsAclList::create(cells, JcsAclList::Apps(), false);
}

// A result of 0 has two meanings: no list could be made, or the list sent held no cells because
// every policy is Ask.
int JgdAclTable::publishAclTable(const Sender& send) const {
    const JcsAclList::Ptr list = makeAclList();
    if (!list) {
        JLOG_NOTICE("access list not sent: %d buddies, %d apps", GetNumberRows(), GetNumberCols());
        return 0;
    }
    for (const JcsAclCell& c : list->refCells()) {
        JLOG_INFO("access cell sent: app %s, buddy %s, policy %d", hitText(c.refATIDPtr()),
                  hitText(c.refUidHITPtr()), static_cast<int>(c.getPolicy()));
    }
    const int n = static_cast<int>(list->refCells().size());
    JLOG_INFO("access list sent: %d cells", n);
    if (send) send(list);
    return n;
}

JgdAclMemory& JgdAclMemory::instance() {
    static JgdAclMemory memory;
    return memory;
}

std::shared_ptr<const JcsAclList> JgdAclMemory::pick(const std::shared_ptr<const JcsAclList>& stored) {
    std::lock_guard<std::mutex> lock(mLock);
    // Lists are compared by pointer, not content. With list A kept and an Apply since, pick(A)
    // still returns what was applied, while a new flagged list B replaces A and discards it.
    // Holding A also keeps its address from being reused by B.
    if (stored && stored->getFlag() && stored != mFromBackEnd) {
        // A list of the back end not seen before came after this front end's
        // last Apply (which the proxy's slot took in its place): it answers it.
        mFromBackEnd = stored;
        mApplied.reset();
    }
    if (mApplied) {
        JLOG_NOTICE("access list of this front end not yet echoed: what was applied is shown");
        return mApplied;
    }
    if (stored && !stored->getFlag())
        JLOG_NOTICE("access list of this front end not yet echoed: the back end's last one is shown");
    return mFromBackEnd;
}

// Unlike the list makeAclList builds, this one carries the apps, because createRaw takes its
// columns from them.
void JgdAclMemory::applied(const JcsAclList::Cells& cells, const JcsAclList::Apps& apps) {
    std::lock_guard<std::mutex> lock(mLock);
    mApplied = JcsAclList::create(cells, apps, false);
}

// After this, pick returns null until it is given a flagged list again, and createRaw then reports
// an error instead of building a grid.
void JgdAclMemory::forget() {
    std::lock_guard<std::mutex> lock(mLock);
    mFromBackEnd.reset();
    mApplied.reset();
}

}  // namespace jelvan
