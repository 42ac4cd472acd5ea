#pragma once
// The message catalogue of each bus, registered by every connector of that
// width right after the four system messages. The catalogues belong to the
// modules of their payloads: the management bus (8-byte ids) to
// qubrix/secbus, the application bus (1-byte ids) to jelvan/appbus; a
// program that makes a connector of a width links that module.
//
// Each registers payload then carrier for every payload of its table, then
// the plain field types; it stops at the first refusal and returns -1 (a
// payload or carrier) or -2 (a field type), 0 when all were registered. The
// second argument plays no part.
#include <cstdint>

#include "JzaTypeInfo.h"

namespace jich {

int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint64_t>& info, std::uint64_t unused);
int registerAllSerablePayloads(jelvan::JzaArchBinInfo<std::uint8_t>& info, std::uint8_t unused);

}  // namespace jich
