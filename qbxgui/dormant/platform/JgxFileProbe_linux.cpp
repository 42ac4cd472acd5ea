// What the file system says about an application's program file.
#include <sys/stat.h>
#include <unistd.h>

#include "JgxAppEntry.h"

namespace jelvan {

JgxFileFacts jgxProbeFile(const std::string& path) {
    JgxFileFacts f;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.regular = S_ISREG(st.st_mode);
    f.executable = f.regular && ::access(path.c_str(), X_OK) == 0;
    return f;
}

}  // namespace jelvan
