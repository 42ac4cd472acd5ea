/*
 * Turns the back end's buddy records into list rows and answers questions about a row. The records
 * sit in one flat vector where a machine belongs to the nearest user record above it, so the order
 * handed to assign carries the ownership. Lookups by index that take the window's row count accept
 * only rows present on both sides; lookups by HIT scan the vector. A lookup that returns -1 leaves
 * its output arguments as they were.
 */
#include "JgmRows.h"

#include "JprLog.h"

namespace jelvan {

jgm::Rgb jgmStatusColour(std::uint16_t status) {
    switch (status) {
        case CHUM_ST_PROBING: return jgm::kProbingGrey;
        case CHUM_ST_PENDING: return jgm::kPendingGrey;
        case CHUM_ST_WAITING: return jgm::kWaitingGrey;
        case CHUM_ST_ONLINE: return jgm::kBlack;
        default: return jgm::kLightGrey;
    }
}

// A machine row returns early: its status shows in the colour alone, not in the text or image.
// Other records take their image from the status and may gain suffixes, the location first, so an
// own row that is pending reads "bob [desk] -- pending".
JgmRowLook jgmRowLook(const JcsAmigo& amigo, const JgmSelf& self) {
    JgmRowLook look;
    look.colour = jgmStatusColour(amigo.getStatus());
    if (amigo.getKind() == CHUM_OBJ_MACHINE) {
        look.text = "  " + amigo.refNameStr();
        look.image = jgm::kImgLine;
        look.bold = true;
        return look;
    }
    look.text = amigo.refNameStr();
    if (amigo.getKind() == CHUM_OBJ_USER && amigo.refNameStr() == self.user) {
        look.text += " [" + self.location + "]";
    }
    if (amigo.getStatus() == CHUM_ST_PENDING) look.text += " -- pending";
    if (amigo.getStatus() == CHUM_ST_WAITING) look.text += " -- waiting";
    switch (amigo.getStatus()) {
        case CHUM_ST_ONLINE: look.image = jgm::kImgOnline; break;
        case CHUM_ST_PENDING:
        case CHUM_ST_WAITING: look.image = jgm::kImgPending; break;
        default: look.image = jgm::kImgOffline; break;
    }
    return look;
}

std::string jgmDottedVip(std::uint32_t vip) {
    return std::to_string((vip >> 24) & 0xFF) + "." + std::to_string((vip >> 16) & 0xFF) + "." +
           std::to_string((vip >> 8) & 0xFF) + "." + std::to_string(vip & 0xFF);
}

std::set<std::string> JgmAmigoRows::waitingNames() const {
    std::set<std::string> names;
    for (const auto& a : mAmigos) {
        if (a.getStatus() == CHUM_ST_WAITING) names.insert(a.refNameStr());
    }
    return names;
}

int JgmAmigoRows::kindNumber(const JcsAmigo& a) {
    return a.getKind() == CHUM_OBJ_USER ? 1 : a.getKind() == CHUM_OBJ_MACHINE ? 2 : 0;
}

// The text must be a format with two %d, the record count first and the row count second. The
// callers' texts differ in their trailing dots, which tells them apart in the log.
void JgmAmigoRows::checkCount(int rowCount, const char* what) const {
    if (static_cast<int>(mAmigos.size()) != rowCount) {
        JLOG_ERROR(what, static_cast<int>(mAmigos.size()), rowCount);
    }
}

// Walks upwards from row i. With the rows user, machine, machine, row 2 gives 0; a machine with no
// user above it gives -1, unlike getPalName, which then falls back to row 0.
int JgmAmigoRows::palRowOf(int i) const {
    if (i < 0 || i >= static_cast<int>(mAmigos.size())) return -1;
    if (mAmigos[i].getKind() == CHUM_OBJ_USER) return i;
    for (int r = i - 1; r >= 0; --r) {
        if (mAmigos[r].getKind() == CHUM_OBJ_USER) return r;
    }
    return -1;
}

std::string JgmAmigoRows::getPalName(int i, int rowCount) const {
    checkCount(rowCount, "mismatched mAmigos.size()=%d, GetItemCount()=%d....");
    // The smaller count bounds the index after a mismatch. With 5 records and 3 window rows, index
    // 3 is refused although the log then reads "3 vs 5".
    const int n = std::min(rowCount, static_cast<int>(mAmigos.size()));
    if (i < 0 || i >= n) {
        JLOG_ERROR("out of range index: %d vs %d", i, static_cast<int>(mAmigos.size()));
        return std::string();
    }
    // Up to the first pal row, or row 0 when there is none.
    int r = i;
    while (r > 0 && mAmigos[r].getKind() != CHUM_OBJ_USER) --r;
    return mAmigos[r].refNameStr();
}

int JgmAmigoRows::getBuddyInfo(int i, int rowCount, const std::string& domain, JgmBuddyInfo& out) const {
    // An empty list returns before the count check, so nothing is logged for it.
    if (mAmigos.empty()) return -1;
    checkCount(rowCount, "mismatched mAmigos.size()=%d, GetItemCount()=%d...");
    const int n = std::min(rowCount, static_cast<int>(mAmigos.size()));
    if (i < 0 || i >= n) {
        JLOG_ERROR("out of range ListItem Index: %d vs %d", i, static_cast<int>(mAmigos.size()));
        return -1;
    }
    const JcsAmigo& a = mAmigos[i];
    if (a.getKind() != CHUM_OBJ_MACHINE) return -1;
    const int p = palRowOf(i);
    if (p < 0) {
        JLOG_WARNING("misaligned Pal/Buddy List order (%s,%d, @%d)", a.refNameStr(), kindNumber(a), i);
        return -1;
    }
    // Output is written only from here on, after the last check that can fail.
    out.buddyHIT = a.refHITPtr();
    out.buddyName = a.refNameStr();
    out.vip = jgmDottedVip(a.getVIP());
    out.apps = a.refApps();
    out.palHIT = mAmigos[p].refHITPtr();
    out.palName = mAmigos[p].refNameStr();
    out.domain = domain;
    return 0;
}

int JgmAmigoRows::getBuddyNameAndVip(int i, int rowCount, std::string& name, std::string& vip) const {
    JgmBuddyInfo info;
    if (getBuddyInfo(i, rowCount, std::string(), info) != 0) return -1;
    name = info.buddyName;
    vip = info.vip;
    return 0;
}

int JgmAmigoRows::findRow(const JcsHitPtr& hit) const {
    // A null HIT matches no row, not even one whose own HIT is null.
    if (!hit) return -1;
    for (std::size_t r = 0; r < mAmigos.size(); ++r) {
        if (jcsSameHIT(mAmigos[r].refHITPtr(), hit)) return static_cast<int>(r);
    }
    return -1;
}

static std::string hitText(const JcsHitPtr& hit) { return hit ? to_string(*hit) : std::string("(null)"); }

int JgmAmigoRows::findBuddyName(const JcsHitPtr& hit, int rowCount, std::string& name) const {
    if (mAmigos.empty()) return -1;
    checkCount(rowCount, "mismatched mAmigos.size()=%d, GetItemCount()=%d..");
    // The row comes from the HIT, so rowCount serves the mismatch log alone and does not limit the
    // search.
    const int r = findRow(hit);
    if (r < 0) {
        JLOG_DEBUG("Pal info not found: %s", hitText(hit));
        return -1;
    }
    if (mAmigos[r].getKind() != CHUM_OBJ_MACHINE) {
        JLOG_WARNING("wrong Pal Type: %s (%d)", hitText(hit), kindNumber(mAmigos[r]));
        return -1;
    }
    name = mAmigos[r].refNameStr();
    return 0;
}

int JgmAmigoRows::findBuddyInfo(const JcsHitPtr& hit, int rowCount, std::string& name, std::string& vip,
                                JcsHitPtr& palHIT, std::string& palName) const {
    if (mAmigos.empty()) return -1;
    checkCount(rowCount, "mismatched mAmigos.size()=%d, GetItemCount()=%d.");
    const int r = findRow(hit);
    if (r < 0) {
        JLOG_DEBUG("Buddy info not found: %s", hitText(hit));
        return -1;
    }
    if (mAmigos[r].getKind() != CHUM_OBJ_MACHINE) {
        JLOG_WARNING("wrong Buddy Type: %s (%d)", hitText(hit), kindNumber(mAmigos[r]));
        return -1;
    }
    const int p = palRowOf(r);
    if (p < 0) {
        JLOG_WARNING("orphaned Buddy without Pal: %s (%s)", mAmigos[r].refNameStr(), hitText(hit));
        return -1;
    }
    name = mAmigos[r].refNameStr();
    vip = jgmDottedVip(mAmigos[r].getVIP());
    palHIT = mAmigos[p].refHITPtr();
    palName = mAmigos[p].refNameStr();
    return 0;
}

}  // namespace jelvan
