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
}  // namespace QbxUtils

}  // namespace jelvan
