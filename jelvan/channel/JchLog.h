#pragma once
// Reports of broken invariants that come from outside input. Inside the
// library a broken invariant throws; at an input boundary the same report is
// logged (error level, stack dump) and the caller drops the input instead,
// because a throw on the connector's thread would end the process.
#include "JprFmt.h"

namespace jich {

void jchLogBroken(const char* condition, const jelvan::JprFmt& message, const char* sourceFile, int line) noexcept;

}  // namespace jich

// Logs the invariant report for "fA(0)" with the message; never throws.
#define JCH_LOG_BROKEN(...) ::jich::jchLogBroken("fA(0)", ::jelvan::JprFmt(__VA_ARGS__), __FILE__, __LINE__)
