/*
 * Gives each callback an id and lets it go at most once, because an entry leaves the table before
 * its callback is executed.
 */
#include "QbxAsEvtMgr.h"

#include "JprLog.h"

namespace jelvan {

QbxAsEvtMgr::Ptr QbxAsEvtMgr::create() { return Ptr(new QbxAsEvtMgr()); }

QbxAsEvtMgr::~QbxAsEvtMgr() = default;

std::uint32_t QbxAsEvtMgr::registerAnsCB(const AnswerCB& callback, EventAnswerCode answers) {
    for (;;) {
        const std::uint32_t id = mNextId;
        // Continue at 1 after 0xFFFFFFFF: no id is ever 0.
        mNextId = mNextId == 0xFFFFFFFFu ? 1 : mNextId + 1;
        // An id can still be taken only after the counter has wrapped; the loop then tries the
        // next one, so a pending callback is never replaced.
        if (mEntries.count(id)) {
            JLOG_ERROR("duplicated Answer-Callback-ID: %d", id);
            continue;
        }
        mEntries.emplace(id, AnsCBEntry{id, callback, answers});
        return id;
    }
}

int QbxAsEvtMgr::executeAnsCB(std::uint32_t id, EventAnswerCode code) {
    auto it = mEntries.find(id);
    if (it == mEntries.end()) {
        JLOG_WARNING("Answer-Callback not found: %d (%d)", id, static_cast<std::uint32_t>(code));
        return -1;
    }
    // Copied and erased before it is executed, so a callback that comes back into this table finds
    // its own id gone.
    AnswerCB cb = it->second.callback;
    mEntries.erase(it);
    if (cb) cb->execute(code);
    return 0;
}

int QbxAsEvtMgr::expireAllAnsCB() {
    std::map<std::uint32_t, AnsCBEntry> entries;
    // Empties the table first: a callback registered while the loop runs lands in mEntries and is
    // neither run nor counted here.
    entries.swap(mEntries);
    for (auto& [id, entry] : entries) {
        (void)id;
        if (entry.callback) entry.callback->execute(EAC_EXPIRED);
    }
    return static_cast<int>(entries.size());
}

}  // namespace jelvan
