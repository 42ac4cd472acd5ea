/*
 * Tracks open progress views by id and answers the back end's events about them. updateProgress()
 * parses the title into id and title and the message into percent and text, then opens, updates or
 * closes an entry; cancel() closes one for the user. Each entry keeps the event id that opened it,
 * because the final answer goes to that event and not to the latest update.
 */
#include "JgmProgTracker.h"

#include "JprLog.h"
#include "QbxUpdProg.h"

namespace jelvan {

int jgmGaugeValue(std::int8_t percent) {
    // As an unsigned byte -1 becomes 255, so one test rejects negatives and values over 100.
    const unsigned u = static_cast<std::uint8_t>(percent);
    if (u > 100) return -1;
    return u < 5 ? 5 : static_cast<int>(u);
}

JgmProgTracker::~JgmProgTracker() {
    // The windows go with their manager, unanswered.
    for (auto& kv : mOpen) {
        if (kv.second.view) kv.second.view->close();
    }
}

void JgmProgTracker::answer(std::uint32_t code, std::int32_t eventId) {
    if (mRequests) mRequests->doneEvent(static_cast<EventAnswerCode>(code), eventId);
}

int JgmProgTracker::updateProgress(const std::string& title, const std::string& message, std::uint32_t code,
                                   std::int32_t eventId) {
    const auto t = QbxUtils::parseUpdProgEvtTitle(title);
    const auto m = QbxUtils::parseUpdProgEvtMsg(message);
    const std::int8_t p = m.first;
    // Only logged: the value goes on, and for an open id it ends the progress as failed.
    if (p < -1 || p > 100) JLOG_ERROR("bad percent value: %d (%s, %s)", static_cast<int>(p), message, title);
    auto it = mOpen.find(t.first);
    if (it != mOpen.end()) {
        if (it->second.view) it->second.view->update(p, m.second, t.second);
        answer(kEacProgShown, eventId);
        // The update's own event was answered above; this second answer settles the opening event.
        // 100 means completed, while -1, read as 255, means failed.
        if (static_cast<std::uint8_t>(p) >= 100) {
            answer(p == 100 ? kEacProgCompleted : kEacProgFailed, it->second.eventId);
            // Off the set first: a view's close may reach back here.
            Entry gone = it->second;
            mOpen.erase(it);
            if (gone.view) gone.view->close();
        }
        return 0;
    }
    // Only percent 0 may open an entry, so a late update for a closed id can't bring its window
    // back.
    if (p != 0) {
        JLOG_WARNING("updating non-exist Progress Dialog: %s %d-pct (%s,%s)", t.first, static_cast<int>(p), t.second,
                     m.second);
        answer(kEacNoSuchProg, eventId);
        return -1;
    }
    JgmProgView::Ptr view = mFactory ? mFactory(t.first, eventId, t.second, m.second, (code & kEacMayCancel) != 0)
                                     : JgmProgView::Ptr();
    // Recorded even with a null view, so later updates are still answered. The opening event gets
    // no answer yet.
    mOpen[t.first] = Entry{eventId, view};
    return 0;
}

int JgmProgTracker::cancel(const std::string& id) {
    auto it = mOpen.find(id);
    if (it == mOpen.end()) return 0;
    answer(kEacProgCancelled, it->second.eventId);
    Entry gone = it->second;
    // Erased before close(), so a nested cancel() of this id finds nothing and can't answer twice.
    mOpen.erase(it);
    if (gone.view) gone.view->close();
    return 1;
}

}  // namespace jelvan
