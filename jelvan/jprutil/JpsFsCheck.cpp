#include "JpsFsCheck.h"

#include <boost/filesystem.hpp>

#include "JprLog.h"

namespace fs = boost::filesystem;

namespace jelvan {

// Boost's status() already reports a missing path or a parent that is not a
// directory as "not found" without an error; anything it throws is worth a line.
bool JpsUtils::fsExists(const path& p) {
    try {
        return fs::exists(p);
    } catch (const std::exception& e) {
        JLOG_NOTICE("error checking file '%s': %s", p.string(), e.what());
        return false;
    }
}

bool JpsUtils::fsIsDir(const path& p) {
    try {
        return fs::is_directory(p);
    } catch (const std::exception& e) {
        JLOG_NOTICE("error accessing '%s': %s", p.string(), e.what());
        return false;
    }
}

bool JpsUtils::fsIsMkdir(const path& p) {
    if (fsExists(p)) {
        if (fsIsDir(p)) return true;
        JLOG_NOTICE("directory not created: '%s' is a file", p.string());
        return false;
    }
    try {
        // A directory that another process made meanwhile still counts.
        return fs::create_directories(p) || fs::is_directory(p);
    } catch (const std::exception& e) {
        JLOG_NOTICE("error creating directory '%s': %s", p.string(), e.what());
        return false;
    }
}

}  // namespace jelvan
