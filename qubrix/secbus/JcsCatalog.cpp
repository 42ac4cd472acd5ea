// The management bus's catalogue, registered by every connector of an
// eight-byte channel: each payload and then its carrier, then JipHIT.
#include "JchCatalog.h"
#include "JchCatalogHelpers.h"
#include "JchMsg.h"
#include "JcsMsgs.h"
#include "JipHIT.h"
#include "JprLog.h"

namespace jich {

int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint64_t>& info, std::uint64_t) {
    using namespace jelvan;
    using IdT = std::uint64_t;
    const int pairs = registerPayloadsAndCarriers<IdT, JcsB2FdoneAttach, JcsB2FdoneLogout, JcsB2Fevent,
                                                  JcsB2FupdateStatus, JcsAmigo, JcsAmigoList, JcsF2Battach,
                                                  JcsF2Blogout, JcsF2BdoCARIS, JcsF2BrunApp, JcsApp, JcsAclCell,
                                                  JcsAclList, JcsF2BBase, JcsEvtCBInfo, JcsF2BdoneEvent>(info);
    if (pairs != 0) return pairs;
    return registerFieldType<IdT, JipHIT>(info);
}

}  // namespace jich
