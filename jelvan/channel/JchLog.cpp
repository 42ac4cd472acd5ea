#include "JchLog.h"

#include <exception>

#include "JpcException.h"
#include "JprLog.h"

namespace jich {

void jchLogBroken(const char* condition, const jelvan::JprFmt& message, const char* sourceFile, int line) noexcept {
    try {
        jelvan::jpr_invariant_failed(condition, message, sourceFile, line);
    } catch (const std::exception&) {
        // The report is written; the caller drops the input.
    }
}

}  // namespace jich
