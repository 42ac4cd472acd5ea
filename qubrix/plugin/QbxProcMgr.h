#pragma once
// The back end's process manager: QasProcMgr with its own table of answer
// callbacks, on the "PLUGIN facade" thread.
#include <memory>

#include "QasProcMgr.h"
#include "QbxAsEvtMgr.h"

namespace jelvan {

class QbxProcMgr : public QasProcMgr<QbxProcMgr> {
public:
    using Ptr = std::shared_ptr<QbxProcMgr>;
    using AnswerCB = QbxAsEvtMgr::AnswerCB;

    // thread: the owner's thread, where answers are handed to the callbacks.
    static Ptr create(const std::shared_ptr<JpsThread>& thread);
    ~QbxProcMgr() override;

    using QasProcMgr<QbxProcMgr>::launchProc;
    using QasProcMgr<QbxProcMgr>::killProc;
    // The same with the callback itself (may be empty), registered here.
    int launchProc(std::uint32_t jobId, const std::string& command, const QasArgList& args, bool shell, bool wait,
                   const AnswerCB& callback);
    int killProc(std::uint32_t jobId, const AnswerCB& callback);

    // Runs and drops the callback of that id with the code (once).
    int doneProc(EventAnswerCode code, std::uint32_t callbackId);
    // Queues doneProc on the owner's thread; from any thread.
    void reportAnswer(EventAnswerCode code, std::uint32_t callbackId);

    const QbxAsEvtMgr::Ptr& refAnsMgr() const { return mAnsMgr; }

private:
    QbxProcMgr() = default;
    std::uint32_t registerCB(const AnswerCB& callback);

    QbxAsEvtMgr::Ptr mAnsMgr;
};

}  // namespace jelvan
