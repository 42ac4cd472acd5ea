#pragma once
#include <string>

namespace jelvan {

class JzfUtils {
public:
    // Sets the permission bits: 0, or the system's error number.
    static int chmod(const std::string& path, unsigned short mode);
};

}  // namespace jelvan
