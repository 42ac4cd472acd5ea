// The management bus's catalogue, registered by every connector of an
// eight-byte channel: each payload and then its carrier, then JipHIT.
#include "JchCatalog.h"
#include "JchMsg.h"
#include "JcsMsgs.h"
#include "JipHIT.h"
#include "JprLog.h"

namespace jich {

namespace {

using IdT = std::uint64_t;
using Info = jelvan::JzaArchBinInfo<IdT>;

template <class P>
int registerPair(Info& info) {
    const IdT id = jelvan::JzaTTraits<P, IdT>::srefStaticTID();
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

template <class... P>
int registerPairs(Info& info) {
    int result = 0;
    // Stops at the first refusal; what came before stays registered.
    ((result == 0 ? (result = registerPair<P>(info)) : 0), ...);
    return result;
}

}  // namespace

int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint64_t>& info, std::uint64_t) {
    using namespace jelvan;
    const int pairs =
        registerPairs<JcsB2FdoneAttach, JcsB2FdoneLogout, JcsB2Fevent, JcsB2FupdateStatus, JcsAmigo, JcsAmigoList,
                      JcsF2Battach, JcsF2Blogout, JcsF2BdoCARIS, JcsF2BrunApp, JcsApp, JcsAclCell, JcsAclList,
                      JcsF2BBase, JcsEvtCBInfo, JcsF2BdoneEvent>(info);
    if (pairs != 0) return pairs;
    if (info.registerSerableClass<JipHIT>() != 0) {
        JLOG_RETURN_ERROR("error registering SerClass; dup TypeID: %d.", static_cast<int>(JZA_TID_HIT));
        return -2;
    }
    return 0;
}

}  // namespace jich
