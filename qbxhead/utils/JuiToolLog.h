#pragma once
// The log of a command-line program (qubrix-cli, the service tool, the web
// client): one file of its own in the per-user directory.
#include <string>

namespace jelvan {
namespace JuiUtils {

// A command-line program's log: fileName in the per-user directory (made
// when missing), level 500, no copy to standard error; returns its path.
std::string openToolLog(const std::string& fileName);

}  // namespace JuiUtils
}  // namespace jelvan
