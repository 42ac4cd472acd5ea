/*
 * Defines which session states may follow which, and the wording for each state. The table is
 * built from a list of allowed pairs, so a move that is not listed stays illegal. A new state
 * needs an enumerator, a larger table size, its pairs here and a text in stateName.
 */
#include "QbxStFlow.h"

namespace jelvan {

QbxStateFSM::Table QbxUtils::createQbxStFlowRules() {
    // Each pair reads from, to. States 1 to 9 can all go to EXITING; from there the path leads to
    // EXITED, directly or through LEAVING_FOR_EXIT, and never back. NONE appears in no pair, so it
    // can be neither entered nor left. Only IDLE and ONLINE may follow themselves. JOINING goes
    // straight to LOGGING_IN or falls back to IDLE, without passing NETWORK_UP.
    return QbxStateFSM::buildTable(
        13, {
                // idle: anywhere an order may lead
                {QBX_ST_IDLE, QBX_ST_IDLE}, {QBX_ST_IDLE, QBX_ST_LEAVING}, {QBX_ST_IDLE, QBX_ST_JOINING},
                {QBX_ST_IDLE, QBX_ST_NETWORK_UP}, {QBX_ST_IDLE, QBX_ST_LOGGING_IN},
                {QBX_ST_IDLE, QBX_ST_OPENING_VIF}, {QBX_ST_IDLE, QBX_ST_PAIRING}, {QBX_ST_IDLE, QBX_ST_ONLINE},
                {QBX_ST_IDLE, QBX_ST_LOGGING_OUT}, {QBX_ST_IDLE, QBX_ST_EXITING},
                {QBX_ST_LEAVING, QBX_ST_IDLE}, {QBX_ST_LEAVING, QBX_ST_JOINING}, {QBX_ST_LEAVING, QBX_ST_EXITING},
                {QBX_ST_JOINING, QBX_ST_IDLE}, {QBX_ST_JOINING, QBX_ST_LOGGING_IN},
                {QBX_ST_JOINING, QBX_ST_EXITING},
                {QBX_ST_NETWORK_UP, QBX_ST_IDLE}, {QBX_ST_NETWORK_UP, QBX_ST_LEAVING},
                {QBX_ST_NETWORK_UP, QBX_ST_LOGGING_IN}, {QBX_ST_NETWORK_UP, QBX_ST_EXITING},
                {QBX_ST_LOGGING_IN, QBX_ST_NETWORK_UP}, {QBX_ST_LOGGING_IN, QBX_ST_OPENING_VIF},
                {QBX_ST_LOGGING_IN, QBX_ST_EXITING},
                {QBX_ST_OPENING_VIF, QBX_ST_NETWORK_UP}, {QBX_ST_OPENING_VIF, QBX_ST_PAIRING},
                {QBX_ST_OPENING_VIF, QBX_ST_EXITING},
                {QBX_ST_PAIRING, QBX_ST_NETWORK_UP}, {QBX_ST_PAIRING, QBX_ST_ONLINE},
                {QBX_ST_PAIRING, QBX_ST_EXITING},
                {QBX_ST_ONLINE, QBX_ST_ONLINE}, {QBX_ST_ONLINE, QBX_ST_LOGGING_OUT}, {QBX_ST_ONLINE, QBX_ST_EXITING},
                {QBX_ST_LOGGING_OUT, QBX_ST_IDLE}, {QBX_ST_LOGGING_OUT, QBX_ST_NETWORK_UP},
                {QBX_ST_LOGGING_OUT, QBX_ST_EXITING},
                {QBX_ST_EXITING, QBX_ST_LEAVING_FOR_EXIT}, {QBX_ST_EXITING, QBX_ST_EXITED},
                {QBX_ST_LEAVING_FOR_EXIT, QBX_ST_EXITED},
            });
}

const char* QbxUtils::stateName(QubrixStateType state) {
    // The switch has no default, which lets compilers warn when an enumerator lacks its text.
    switch (state) {
        case QBX_ST_NONE: return "none";
        case QBX_ST_IDLE: return "idle";
        case QBX_ST_LEAVING: return "leaving the network";
        case QBX_ST_JOINING: return "joining the network";
        case QBX_ST_NETWORK_UP: return "network up";
        case QBX_ST_LOGGING_IN: return "logging in";
        case QBX_ST_OPENING_VIF: return "opening the virtual interface";
        case QBX_ST_PAIRING: return "pairing with buddies";
        case QBX_ST_ONLINE: return "online";
        case QBX_ST_LOGGING_OUT: return "logging out";
        case QBX_ST_EXITING: return "exiting";
        case QBX_ST_LEAVING_FOR_EXIT: return "leaving the network before exit";
        case QBX_ST_EXITED: return "exited";
    }
    // Reached by a number cast to the enum, such as 13, that equals no enumerator.
    return "unknown state";
}

}  // namespace jelvan
