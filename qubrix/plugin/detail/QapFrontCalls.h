#pragma once
// What the plug-ins tell the front ends: app messages and questions
// (category 3) and process-job events (category 7), through the process's
// front-end interface.
#include <cstdint>
#include <string>

#include "QbxFrontends.h"

namespace jelvan {

// "0x" + eight lower-case hex digits + "::" + launch2go (1), launch2wait (2) or killnow (3).
std::string qapProcJobEvtTitle(std::uint32_t jobId, int command);
// Category 3: text, title, the answers offered, and the callback (may be empty).
int qapSendAppEvent(const std::string& text, const std::string& title, EventAnswerCode answers,
                    const QbxFrontends::AnswerCB& callback);
// Category 7 with the job's lines.
int qapSendJobEvent(const QbxFrontends::Lines& lines, const std::string& title, const QbxFrontends::AnswerCB& callback);

}  // namespace jelvan

namespace jelvan {
// The front-end interface the calls above use (none until it is set).
void qapSetFrontends(const QbxFrontends::Ptr& frontends);
QbxFrontends::Ptr qapGetFrontends();
}  // namespace jelvan
