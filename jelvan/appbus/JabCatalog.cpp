// The application bus's catalogue, registered by every connector of a
// one-byte channel: each payload and then its carrier, then the field types.
#include <string>

#include "JabBuddyMsgs.h"
#include "JabDhtMsgs.h"
#include "JabStrList.h"
#include "JchCatalog.h"
#include "JchMsg.h"
#include "JdbGotum.h"
#include "JipHIT.h"
#include "JprLog.h"

namespace jich {

namespace {

using IdT = std::uint8_t;
using Info = jelvan::JzaArchBinInfo<IdT>;

template <class P>
int registerPair(Info& info) {
    const unsigned id = jelvan::JzaTTraits<P, IdT>::srefStaticTID();
    if (info.registerSerableClass<P>() != 0) {
        JLOG_RETURN_ERROR("error registering Payload; dup TypeID: %d.", id);
        return -1;
    }
    if (info.registerSerableClass<JchMsgUsr<IdT, P>>() != 0) {
        JLOG_RETURN_ERROR("error registering Carrier; dup TypeID: %d.", id);
        return -1;
    }
    return 0;
}

template <class T>
int registerPlain(Info& info) {
    if (info.registerSerableClass<T>() != 0) {
        JLOG_RETURN_ERROR("error registering SerClass; dup TypeID: %d.",
                          static_cast<unsigned>(jelvan::JzaTTraits<T, IdT>::srefStaticTID()));
        return -2;
    }
    return 0;
}

template <class... P>
int registerPairs(Info& info) {
    int result = 0;
    // Stops at the first refusal; what came before stays registered.
    ((result == 0 ? (result = registerPair<P>(info)) : 0), ...);
    return result;
}

}  // namespace

int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint8_t>& info, std::uint8_t) {
    using namespace jelvan;
    const int pairs = registerPairs<JabBuddyControl, JabBuddyStatus, JabDhtDtmSaveReq, JabDhtDtmSaveResp, JabDhtSaveReq,
                                    JabDhtSaveResp, JabDhtLoadReq, JabDhtLoadResp, JabDhtDtmLoadReq, JabDhtDtmLoadResp,
                                    JabAddMyHIReq, JabAddMyHIResp>(info);
    if (pairs != 0) return pairs;
    if (registerPlain<JipHIT>(info) != 0) return -2;
    if (registerPlain<JdbGotum>(info) != 0) return -2;
    if (registerPlain<JabStrList>(info) != 0) return -2;
    if (registerPlain<std::string>(info) != 0) return -2;
    return 0;
}

}  // namespace jich
