#include "QtnText.h"

namespace qtn {

namespace {
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The prefixes qubrix-cli gives lines by the event's category.
const char* const kReplyPrefixes[] = {"WARNING: ", "ERROR: ", "CRITICAL ERROR: ", "INFO: ", "DEBUG: "};
}  // namespace

CliLine classifyCliLine(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    CliLine out;
    if (startsWith(line, "[20%]")) {
        out.step = CliStep::Joining;
    } else if (startsWith(line, "[40%]")) {
        out.step = CliStep::Joined;
    } else if (startsWith(line, "[60%]")) {
        out.step = CliStep::LoggedIn;
    } else if (startsWith(line, "NOTICE: ")) {
        out.step = CliStep::Notice;
        out.text = line.substr(8);
    } else {
        for (const char* p : kReplyPrefixes) {
            if (!startsWith(line, p)) continue;
            out.text = line.substr(std::string(p).size());
            out.step = out.text.find("virtual network interface") != std::string::npos ? CliStep::NoInterface
                                                                                          : CliStep::Reply;
            break;
        }
        if (out.step == CliStep::None && (line == "timeout error" || startsWith(line, "Error"))) {
            out.step = CliStep::Reply;
            out.text = line;
        }
    }
    return out;
}

}  // namespace qtn
