#pragma once
// A fresh PostgreSQL data directory without running initdb each time: the
// first cluster on this machine (per machine user, PostgreSQL binary,
// initdb options and server user) runs initdb once into a template under
// TMPDIR (or /tmp); every cluster after copies it. The template is made
// under a temporary name and renamed into place, so test programs that race
// to make it never see half of one, and it is never started, so each copy is
// what initdb would have made. Shared by the tests' clusters and the test
// network's, as is the runner of the server's programs.
#include <string>
#include <vector>

namespace qoptest {

// Makes dataDir (which must not exist; its parent must, and be enterable by
// owner) a new cluster's data directory of mode 0700, as initdb with
// initdbArgs (neither -D nor a password file) would. owner is the server's
// user when running as root (initdb runs as it, the copy is given to it);
// empty: ourselves.
bool qopPgFreshData(const std::string& binDir, const std::vector<std::string>& initdbArgs, const std::string& owner,
                    const std::string& dataDir, std::string& errorText);

// Runs a program (argv[0] a full path) from /, which the server's user may
// enter, as owner through runuser (empty: ourselves), without a shell; its
// output and errors into output. True when it ends with status 0.
bool qopPgRun(std::vector<std::string> argv, const std::string& owner, std::string& output);

}  // namespace qoptest
