/*
 * Asks the DHT once for a publisher's datums and hands each non-null value to the front ends.
 * create() starts the request; its callback posts got_NewsDatums to the given thread and then
 * writes to mAnswered, the pipe on which waitAnswered blocks. The two text functions stand apart
 * from that path: they turn a small file into the HIT that names the publisher.
 */
#include "QbxNews.h"

#include <fstream>
#include <new>

#include "JfsDhtCmd.h"
#include "JprLog.h"
#include "QbxSessionTypes.h"

namespace jelvan {

const char* const QbxNews::kPublisherFileName = "news-publisher";
const char* const QbxNews::kNewsUnreadText = "The news of the network could not be read: no answer from the network.";

namespace {
// A HIT in text takes 39 characters at most; a line end and blanks beside it.
constexpr std::size_t kMaxPublisherFileBytes = 256;
constexpr std::size_t kHitHexDigits = 32;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

QbxNews::Ptr QbxNews::create(const JipHostID::ConstPtr& publisher, const std::shared_ptr<JpsThread>& thread,
                             const QbxFrontends::Ptr& frontends) {
    Ptr news(new (std::nothrow) QbxNews(frontends ? frontends : QbxFrontends::none()));
    if (!news) {
        JLOG_RETURN_ERROR("out of memory");
        return Ptr();
    }
    const WPtr weak = news;
    // The callback keeps its own reference to the pipe, so its write does not depend on the news
    // object still being there.
    const PipeTObj<bool>::Ptr answered = news->mAnswered;
    // On the DHT command facade's thread: queue the news on thread first,
    // then say that it is queued.
    const auto answer = JdbGetCB::create(JfsDhtCmd::sgetWorkThrdPtr(), [weak, thread, answered](
                                                                            GDatumQs_info::ConstPtr result) {
        if (thread) thread->post([weak, result] { got_NewsDatums(weak, result); });
        answered->write(true);
    });
    // The order of the tests matters: the last operand dereferences publisher, so the null checks
    // must come before it.
    if (!publisher || !thread || !answer ||
        JfsDhtCmd::get(publisher->refHITPtr(), "news." + publisher->domainIdStr(), answer) != 0) {
        JLOG_RETURN_ERROR("error getting news");
        return Ptr();
    }
    return news;
}

bool QbxNews::waitAnswered(int seconds) { return mAnswered->read(seconds); }

void QbxNews::got_NewsDatums(const WPtr& self, const GDatumQs_info::ConstPtr& result) {
    // Holding the locked pointer keeps the object and its front ends alive until the last value is
    // told.
    const Ptr news = self.lock();
    if (!news) {
        JLOG_DEBUG("News object is freed");
        return;
    }
    if (!result) {
        JLOG_DEBUG("Error getting News");
        return;
    }
    if (!result->mqGDatumQs) {
        // The look-up failed (no answer in time): the user hears that the
        // news could not be read rather than nothing at all.
        JLOG_WARNING("Network Error: not news found");
        news->mFrontends->post2notify(kEventCatProgress, kNewsUnreadText);
        return;
    }
    // An empty list is an answer too, so unlike the null list above it is only logged.
    if (result->mqGDatumQs->empty()) {
        JLOG_DEBUG("News not found");
        return;
    }
    for (const auto& datum : *result->mqGDatumQs) {
        if (!datum) continue;
        news->mFrontends->post2notify(kEventCatProgress, datum->refValueStr());
    }
}

JipHIT::ConstPtr QbxNews::parsePublisherText(const std::string& text, std::string& why) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    std::size_t digits = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (isHexDigit(c)) {
            ++digits;
        } else if (c != ':') {
            // The position counts from 1 in the untrimmed text: in " 12g" the g has index 3 and is
            // reported as character 4.
            why = "not a HIT (character " + std::to_string(i + 1) + ")";
            return JipHIT::ConstPtr();
        }
    }
    // Colons are not counted, so 32 digits with 7 colons pass, while 31 digits are refused.
    if (digits != kHitHexDigits) {
        why = "not a HIT (" + std::to_string(digits) + " hexadecimal digits, not 32)";
        return JipHIT::ConstPtr();
    }
    return JipHIT::create(text.substr(begin, end - begin));
}

JipHIT::ConstPtr QbxNews::readPublisherHIT(const std::string& domainDir) {
    const std::string path = domainDir + "/" + kPublisherFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) return JipHIT::ConstPtr();
    // Room for one byte beyond the limit reveals an overlong file: 257 bytes read are refused, 256
    // still go to the parser.
    std::string text(kMaxPublisherFileBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A short read is normal here; gcount() tells what arrived, and an empty file ends as a text
    // with 0 digits.
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string why;
    JipHIT::ConstPtr hit;
    if (text.size() > kMaxPublisherFileBytes) {
        why = "longer than " + std::to_string(kMaxPublisherFileBytes) + " bytes";
    } else {
        hit = parsePublisherText(text, why);
    }
    if (!hit) JLOG_WARNING("no news: %s is %s", path, why);
    return hit;
}

}  // namespace jelvan
