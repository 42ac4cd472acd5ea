#pragma once
// The network's news at log-in: one DHT get of the datums "news." + the
// publisher's domain identifier put by the publisher's HIT; each value goes
// to the front ends as a category-3 event, in the order of the answer (a
// look-up that got no answer is told as one such event too). The
// answer reaches the object only through a weak reference: news dropped
// with its user before the answer is simply gone. Runs on the session
// thread; the answer passes the DHT command facade's thread, where it only
// marks the news answered, so the log-in can wait for it (waitAnswered).
#include <memory>
#include <ostream>
#include <string>

#include "JdbTypes.h"
#include "JipHostID.h"
#include "JpsThread.h"
#include "PipeTObj.h"
#include "QbxFrontends.h"

namespace jelvan {

class QbxNews {
public:
    using Ptr = std::shared_ptr<QbxNews>;
    using WPtr = std::weak_ptr<QbxNews>;

    // The file in a network domain's directory that names the news
    // publisher: its HIT, 32 hexadecimal digits (colons allowed), one line.
    static const char* const kPublisherFileName;  // "news-publisher"
    // What the front ends hear when the look-up got no answer.
    static const char* const kNewsUnreadText;

    // Asks for the publisher's news, told to frontends on thread; empty
    // when the request was refused.
    static Ptr create(const JipHostID::ConstPtr& publisher, const std::shared_ptr<JpsThread>& thread,
                      const QbxFrontends::Ptr& frontends);
    static void got_NewsDatums(const WPtr& self, const GDatumQs_info::ConstPtr& result);

    // Waits up to seconds for the answer to reach the thread's queue (where
    // it is told before anything queued after this call); whether it did.
    bool waitAnswered(int seconds);

    // The publisher's HIT from the text of the publisher file; empty (with
    // the reason) when the text is not one HIT.
    static JipHIT::ConstPtr parsePublisherText(const std::string& text, std::string& why);
    // The publisher's HIT named in domainDir, or empty: no file (no news in
    // this network) or a file that does not name one (logged).
    static JipHIT::ConstPtr readPublisherHIT(const std::string& domainDir);

    QbxNews(const QbxNews&) = delete;
    QbxNews& operator=(const QbxNews&) = delete;
    virtual ~QbxNews() = default;
    virtual void toStream(std::ostream&) const {}

private:
    explicit QbxNews(const QbxFrontends::Ptr& frontends) : mFrontends(frontends) {}

    QbxFrontends::Ptr mFrontends;
    PipeTObj<bool>::Ptr mAnswered = PipeTObj<bool>::create(false);
};

}  // namespace jelvan
