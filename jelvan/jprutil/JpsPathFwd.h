#pragma once
// The path type of JpsUtils, named without Boost.Filesystem's header.
namespace boost {
namespace filesystem {
class path;
}  // namespace filesystem
}  // namespace boost

namespace jelvan {
namespace JpsUtils {
using path = boost::filesystem::path;
}  // namespace JpsUtils
}  // namespace jelvan
