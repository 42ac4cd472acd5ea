/*
 * Forwards each request unchanged to the matching static call of JfsPxy2B and hands back its
 * result, keeping no state of its own.
 */
#include "JgmRequests.h"

#include "JfsPxy2B.h"

namespace jelvan {

int JgmProxyRequests::invitePeer(const std::string& user) { return JfsPxy2B::post2invitePeer(user); }
int JgmProxyRequests::acceptPeer(const std::string& user) { return JfsPxy2B::post2acceptPeer(user); }
int JgmProxyRequests::rejectPeer(const std::string& user) { return JfsPxy2B::post2rejectPeer(user); }
int JgmProxyRequests::sunderPal(const std::string& user) { return JfsPxy2B::post2sunderPal(user); }
// All three arguments have the same type, so the compiler won't catch a swap: app type, then pal,
// then buddy.
int JgmProxyRequests::runApp(const JcsHitPtr& appTypeId, const JcsHitPtr& palHIT, const JcsHitPtr& buddyHIT) {
    return JfsPxy2B::post2runApp(appTypeId, palHIT, buddyHIT);
}
int JgmProxyRequests::doneEvent(EventAnswerCode answer, std::int32_t eventId) {
    return JfsPxy2B::post2doneEvent(answer, eventId);
}

}  // namespace jelvan
