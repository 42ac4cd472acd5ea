#pragma once
// What both bus catalogues do for each entry: register a payload and then its
// carrier, or a plain field type, logging a refusal with the type id.
#include "JchMsg.h"
#include "JprLog.h"
#include "JzaTypeInfo.h"

namespace jich {

// 0, or -1 when the payload or its carrier was refused.
template <class IdT, class P>
int registerPayloadAndCarrier(jelvan::JzaArchBinInfo<IdT>& info) {
    const auto id = static_cast<unsigned long long>(jelvan::JzaTTraits<P, IdT>::srefStaticTID());
    if (info.template registerSerableClass<P>() != 0) {
        JLOG_RETURN_ERROR("error registering Payload; dup TypeID: %d.", id);
        return -1;
    }
    if (info.template registerSerableClass<JchMsgUsr<IdT, P>>() != 0) {
        JLOG_RETURN_ERROR("error registering Carrier; dup TypeID: %d.", id);
        return -1;
    }
    return 0;
}

// Every pair in order; stops at the first refusal, what came before stays registered.
template <class IdT, class... P>
int registerPayloadsAndCarriers(jelvan::JzaArchBinInfo<IdT>& info) {
    int result = 0;
    ((result == 0 ? (result = registerPayloadAndCarrier<IdT, P>(info)) : 0), ...);
    return result;
}

// 0, or -2 when the field type was refused.
template <class IdT, class T>
int registerFieldType(jelvan::JzaArchBinInfo<IdT>& info) {
    if (info.template registerSerableClass<T>() != 0) {
        JLOG_RETURN_ERROR("error registering SerClass; dup TypeID: %d.",
                          static_cast<unsigned long long>(jelvan::JzaTTraits<T, IdT>::srefStaticTID()));
        return -2;
    }
    return 0;
}

}  // namespace jich
