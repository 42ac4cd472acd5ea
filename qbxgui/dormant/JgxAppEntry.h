#pragma once
// An application entry of this computer (the new application wizard, the
// application properties dialog): the checks of its name, program path and
// arguments before the entry is taken, the wizard's page checks, and the
// arguments as a program's argument vector ("$ip" replaced by a buddy's
// address). The program is never started through a shell.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jelvan {

struct JgxFileFacts {
    bool exists = false;
    bool regular = false;     // a file, not a folder or device
    bool executable = false;  // the user may run it
};
using JgxFileProbe = std::function<JgxFileFacts(const std::string& path)>;
// What the file system says about path (platform unit; links followed).
JgxFileFacts jgxProbeFile(const std::string& path);

// Each check returns the message for the user, empty when the text is fine.
std::string jgxCheckAppName(const std::string& name);
std::string jgxCheckAppPath(const std::string& path, const JgxFileProbe& probe);
std::string jgxCheckAppArgs(const std::string& args);

// The arguments split at blanks, double quotes keeping blanks in a word;
// every "$ip" becomes vip (host order, dotted). False with why when the text
// does not pass jgxCheckAppArgs.
bool jgxExpandAppArgs(const std::string& args, std::uint32_t vip, std::vector<std::string>& argv, std::string& why);

// The new application wizard's check of a page change: page 0 (the name)
// going forward, page 1 (path and arguments) finishing. Going back is never
// held up. The message for the user, empty to let the change go ahead.
std::string jgxNewAppPageCheck(int page, bool forward, const std::string& name, const std::string& path,
                               const std::string& args, const JgxFileProbe& probe);

// A flag read once: set by Save, cleared by Cancel, and taken (cleared) by
// the reader.
class JgxOnceFlag {
public:
    void set() { mSet = true; }
    void clear() { mSet = false; }
    bool take() {
        const bool was = mSet;
        mSet = false;
        return was;
    }

private:
    bool mSet = false;
};

}  // namespace jelvan
