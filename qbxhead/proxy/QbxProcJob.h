#pragma once
// The title of a process-job event: "<job id in hex>::<command word>".
#include <cstdint>
#include <string>
#include <utility>

namespace jelvan {

enum QbxProcJobCmd : int {
    PROC_JOB_NONE = 0,
    PROC_JOB_LAUNCH2GO = 1,
    PROC_JOB_LAUNCH2WAIT = 2,
    PROC_JOB_KILLNOW = 3,
};

namespace QbxUtils {

// (job id, command number). A title without "::" gives (0, 0); an id that is
// not a hexadecimal number (with or without "0x") gives job id 0; a word
// other than the three exact ones gives command 0.
std::pair<std::uint32_t, int> parseProcJobEvtTitle(const std::string& title);

// Whether the id part of a title has the form the back end writes for
// front-end jobs: "0x", eight hexadecimal digits, high byte 0xFE.
bool isFrontendJobTitle(const std::string& title);

}  // namespace QbxUtils
}  // namespace jelvan
