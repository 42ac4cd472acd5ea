#pragma once
// Helpers shared by the app programs.
#include <string>
#include <vector>

namespace qubrix {

// The program's log: the file in the per-user directory, every line, echoed
// to standard error (the back end keeps the wrappers' error output).
void qxaLogToUserFile(const std::string& fileName);
// Reads the one-time password file and removes it, valid or not: a password
// is for one run only. False with the reason when it is missing or invalid.
bool qxaTakePasswordFile(const std::string& file, std::string& password, std::string& why);
// TigerVNC's obfuscated password file at outPath (0600), made by its own
// vncpasswd -f. False with the reason.
bool qxaMakeVncPasswdFile(const std::string& password, const std::string& outPath, std::string& why);
// The first of the paths that is an executable file, or "".
std::string qxaFirstExecutable(const std::vector<std::string>& candidates);
// The main of an app program: --help, -h or --version as the only argument
// get usage (or "NAME version ...") on standard output and exit 0; any other
// command line is run's to check. The exit status is run's, in 0..255.
int qxaMain(int argc, const char* const argv[], const char* name, const char* usage,
            int (*run)(int, const char* const[]));

}  // namespace qubrix
