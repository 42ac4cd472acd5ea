#include "QbxStFlow.h"

namespace jelvan {

QbxStateFSM::Table QbxUtils::createQbxStFlowRules() {
    using S = QubrixStateType;
    return QbxStateFSM::buildTable(
        13, {
                // idle: anywhere an order may lead
                {S(1), S(1)}, {S(1), S(2)}, {S(1), S(3)}, {S(1), S(4)}, {S(1), S(5)}, {S(1), S(6)},
                {S(1), S(7)}, {S(1), S(8)}, {S(1), S(9)}, {S(1), S(10)},
                {S(2), S(1)}, {S(2), S(3)}, {S(2), S(10)},                 // leaving
                {S(3), S(1)}, {S(3), S(5)}, {S(3), S(10)},                 // joining
                {S(4), S(1)}, {S(4), S(2)}, {S(4), S(5)}, {S(4), S(10)},   // network up
                {S(5), S(4)}, {S(5), S(6)}, {S(5), S(10)},                 // logging in
                {S(6), S(4)}, {S(6), S(7)}, {S(6), S(10)},                 // opening the interface
                {S(7), S(4)}, {S(7), S(8)}, {S(7), S(10)},                 // pairing
                {S(8), S(8)}, {S(8), S(9)}, {S(8), S(10)},                 // online
                {S(9), S(1)}, {S(9), S(4)}, {S(9), S(10)},                 // logging out
                {S(10), S(11)}, {S(10), S(12)},                            // exiting
                {S(11), S(12)},                                            // leaving before exit
            });
}

}  // namespace jelvan
