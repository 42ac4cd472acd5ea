#pragma once
// Constants of child processes and the process-table look-up.
#include <cstddef>

namespace jelvan {

// An application bundle is opened by the system, not executed.
constexpr const char kJprProcBundleSuffix[] = ".app";
constexpr const char kJprProcOpenProgram[] = "/usr/bin/open";

// Names are compared on this many characters: the length the process table
// of the original platform keeps, so long names match the same way everywhere.
constexpr std::size_t kJprProcMatchNameLen = 16;
// The Linux kernel keeps one character less of a process's name (its "comm").
constexpr std::size_t kJprProcCommLen = 15;

}  // namespace jelvan
