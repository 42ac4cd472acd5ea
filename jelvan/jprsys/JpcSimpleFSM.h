#pragma once
// A small table-driven state machine: a current state, a square table whose
// cell [current][requested] says whether a move is allowed (0), ignored (1)
// or illegal (2), and callbacks that learn of every allowed move. It has no
// lock of its own: the owning facade calls it under its recursive mutex.
#include <initializer_list>
#include <list>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "JprAsFunc.h"
#include "JprLog.h"

namespace jelvan {

enum SFSMStateFlowType : int {
    SFSM_ALLOWED = 0,
    SFSM_IGNORED = 1,
    SFSM_ILLEGAL = 2,
};

template <class S, S nullState = static_cast<S>(0)>
class JpcSimpleFSM {
public:
    using StateType = S;
    using Table = std::vector<std::vector<SFSMStateFlowType>>;
    using Callback = std::shared_ptr<JpcAsFunc2<S, S>>;

    // n rows of n cells, all illegal but the listed (from, to) moves.
    static Table buildTable(std::size_t n, std::initializer_list<std::pair<S, S>> allowed) {
        Table t(n, std::vector<SFSMStateFlowType>(n, SFSM_ILLEGAL));
        for (const auto& move : allowed) {
            t.at(static_cast<std::size_t>(move.first)).at(static_cast<std::size_t>(move.second)) = SFSM_ALLOWED;
        }
        return t;
    }

    JpcSimpleFSM(S initialState, const Table& table) : mTable(table), mState(initialState) {}
    JpcSimpleFSM(const JpcSimpleFSM&) = delete;
    JpcSimpleFSM& operator=(const JpcSimpleFSM&) = delete;
    virtual ~JpcSimpleFSM() {
        mCallbacks.clear();
        mTable.clear();
    }

    // 0 changed, 1 ignored, -1 illegal, -2 unknown cell value. A state
    // outside the table throws std::out_of_range with nothing changed.
    int updateState(S requested) {
        const int cell = mTable.at(static_cast<std::size_t>(mState)).at(static_cast<std::size_t>(requested));
        switch (cell) {
            case SFSM_IGNORED:
                JLOG_DEBUG("state update ignored: %d (currState=%d)", static_cast<int>(requested),
                           static_cast<int>(mState));
                return 1;
            case SFSM_ILLEGAL:
                JLOG_WARNING("illegal state update: %d (currState=%d", static_cast<int>(requested),
                             static_cast<int>(mState));
                JLOG_ERROR("check if state flow can be relaxed");
                return -1;
            case SFSM_ALLOWED: {
                const S old = mState;
                mState = requested;
                for (const Callback& cb : mCallbacks) {
                    if (cb) cb->execute(old, requested, true);
                }
                return 0;
            }
            default:
                JLOG_WARNING("unknown state flow type: %d (%d,%d)", cell, static_cast<int>(requested),
                             static_cast<int>(mState));
                return -2;
        }
    }

    // Appends the callback and hands it the current state as (old, new) at once.
    int addUpdater(const Callback& callback) {
        mCallbacks.push_back(callback);
        return callback->execute(mState, mState, true);
    }

    S getState() const { return mState; }
    virtual void toStream(std::ostream&) const {}

private:
    Table mTable;
    S mState;
    std::list<Callback> mCallbacks;
};

}  // namespace jelvan
