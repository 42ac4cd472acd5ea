#pragma once
// The table of answer callbacks of two-way front-end events and jobs: one
// entry per event id, each callback run exactly once (on its answer, or with
// "expired" when nobody can answer any more). Used on one thread only: the
// front-end agent's, or the app-services facade's.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include "JcsTypes.h"
#include "JprAsFunc.h"

namespace jelvan {

class QbxAsEvtMgr {
public:
    using Ptr = std::shared_ptr<QbxAsEvtMgr>;
    using AnswerCB = std::shared_ptr<JprAsFunc1<EventAnswerCode>>;

    struct AnsCBEntry {
        std::uint32_t mSeqID;
        AnswerCB callback;
        EventAnswerCode answers;  // what the event offers; kept, not used here
    };

    static Ptr create();

    QbxAsEvtMgr(const QbxAsEvtMgr&) = delete;
    QbxAsEvtMgr& operator=(const QbxAsEvtMgr&) = delete;
    virtual ~QbxAsEvtMgr();

    // Stores the callback under a new id, never 0.
    std::uint32_t registerAnsCB(const AnswerCB& callback, EventAnswerCode answers);
    // Runs and removes the callback of the id: 0, or -1 for an unknown id.
    int executeAnsCB(std::uint32_t id, EventAnswerCode code);
    // Runs every callback with "expired" and empties the table; the count.
    int expireAllAnsCB();

    std::size_t size() const { return mEntries.size(); }
    virtual void toStream(std::ostream&) const {}

private:
    QbxAsEvtMgr() = default;

    std::map<std::uint32_t, AnsCBEntry> mEntries;
    std::uint32_t mNextId = 1;
};

}  // namespace jelvan
