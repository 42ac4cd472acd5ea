#pragma once
// What the back end tells its front ends: state reports, events (one-way, or
// two-way with an answer callback), the session-info record and the buddy
// list. The session, the network object, the user and the news say it only
// through this interface; the daemon's main hands them the front-end agent's
// implementation (JfsPxy2F::frontends()), so none of them depends on the
// agent, which itself calls the session. The app services get it the same way.
//
// Every operation only queues the work and returns the queueing result: 0,
// or negative when nobody is there to hear it. Nobody waits for a front end.
#include <list>
#include <memory>
#include <string>

#include "JcsAcl.h"
#include "JcsAmigo.h"
#include "JcsTypes.h"
#include "JprAsFunc.h"

namespace jelvan {

class QbxFrontends {
public:
    using Ptr = std::shared_ptr<QbxFrontends>;
    using AnswerCB = std::shared_ptr<JprAsFunc1<EventAnswerCode>>;
    using Lines = std::list<std::string>;

    virtual ~QbxFrontends() = default;

    // An update status: the state and its text (the virtual addresses, or
    // why the front end has to wait).
    virtual int post2updateStatus(QubrixStateType state, const std::string& text) = 0;
    // An event of several lines. With an answer callback it is two-way: the
    // callback runs once, with the front end's answer or with
    // EAC_EXPIRED when no front end can answer.
    virtual int post2sendEventLines(GSUCategoryType category, const Lines& lines, const std::string& title,
                                    EventAnswerCode code, const AnswerCB& answer) = 0;
    // The session came online with these: front ends find the running
    // session by them, and later attaches are checked against them.
    virtual int post2setSessInfo(const std::string& domain, const std::string& userName,
                                 const std::string& password, const std::string& location) = 0;
    virtual int post2publishAmigoList(const std::shared_ptr<const JcsAmigoList>& list) = 0;
    virtual int post2publishAclList(const std::shared_ptr<const JcsAclList>& list) = 0;

    int post2sendEvent(GSUCategoryType category, const std::string& text, const std::string& title,
                       EventAnswerCode code, const AnswerCB& answer) {
        return post2sendEventLines(category, Lines{text}, title, code, answer);
    }
    // A one-way "Qubrix Message" of one line.
    int post2notify(GSUCategoryType category, const std::string& text) {
        return post2sendEvent(category, text, kQbxEventTitle, EAC_NONE, AnswerCB());
    }

    // Nobody listens: every report is dropped (-1) and an answer callback
    // runs at once with EAC_EXPIRED. For a back end without front-end agent.
    static Ptr none();
};

}  // namespace jelvan
