#pragma once
// The session's transition table: the back end's session runs on it, and each
// front end mirrors the back end's state with it.
#include "JcsTypes.h"
#include "JpcSimpleFSM.h"

namespace jelvan {

using QbxStateFSM = JpcSimpleFSM<QubrixStateType>;

namespace QbxUtils {
// 13 rows of 13 cells: every move illegal but the session's allowed ones.
QbxStateFSM::Table createQbxStFlowRules();
// What the state means, for logs and messages ("joining the network");
// "unknown state" for a number outside 0 to 12.
const char* stateName(QubrixStateType state);
}  // namespace QbxUtils

}  // namespace jelvan
