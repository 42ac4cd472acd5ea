// The application bus's catalogue, registered by every connector of a
// one-byte channel: each payload and then its carrier, then the field types.
#include <string>

#include "JabBuddyMsgs.h"
#include "JabDhtMsgs.h"
#include "JabStrList.h"
#include "JchCatalog.h"
#include "JchCatalogHelpers.h"
#include "JchMsg.h"
#include "JdbGotum.h"
#include "JipHIT.h"
#include "JprLog.h"

namespace jich {

int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint8_t>& info, std::uint8_t) {
    using namespace jelvan;
    using IdT = std::uint8_t;
    const int pairs =
        registerPayloadsAndCarriers<IdT, JabBuddyControl, JabBuddyStatus, JabDhtDtmSaveReq, JabDhtDtmSaveResp,
                                    JabDhtSaveReq, JabDhtSaveResp, JabDhtLoadReq, JabDhtLoadResp, JabDhtDtmLoadReq,
                                    JabDhtDtmLoadResp, JabAddMyHIReq, JabAddMyHIResp>(info);
    if (pairs != 0) return pairs;
    if (registerFieldType<IdT, JipHIT>(info) != 0) return -2;
    if (registerFieldType<IdT, JdbGotum>(info) != 0) return -2;
    if (registerFieldType<IdT, JabStrList>(info) != 0) return -2;
    if (registerFieldType<IdT, std::string>(info) != 0) return -2;
    return 0;
}

}  // namespace jich
