// The execute-permission check.
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include "JpsFsCheck.h"

namespace jelvan {

bool JpsUtils::fsIsExecutable(const path& p) { return ::access(p.c_str(), X_OK) == 0; }

}  // namespace jelvan
