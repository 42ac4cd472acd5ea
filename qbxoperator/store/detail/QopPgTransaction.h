#pragma once
// QopPgStore's one-call transaction, shared by the files of its concerns.
#include <string>

#include "QopPgStore.h"

namespace qbxop {

template <class Body>
bool QopPgStore::transaction(const char* what, Body body) {
    if (mInBatch) {
        mError = std::string("no ") + what + " inside a batch";
        return false;
    }
    if (!ready() || !simple("BEGIN", "begin")) return false;
    if (!body()) {
        const std::string keep = mError;
        rollbackTx();
        mError = keep;
        return false;
    }
    return commitTx();
}

}  // namespace qbxop
