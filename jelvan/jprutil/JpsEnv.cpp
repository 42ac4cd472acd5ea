/*
 * Looks up environment variables and returns copies, so an unset variable reads the same as an
 * empty one.
 */
#include "JpsEnv.h"

#include <cstdlib>

namespace jelvan {

std::string JpsUtils::getEnvStr(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

}  // namespace jelvan
