#pragma once
// qbxapp-proxy-browser: a fresh Firefox profile whose preferences send every
// request through the buddy's SOCKS proxy, the browser run with it until it
// ends, the profile removed.
//
//   args -> log to ~/.qubrix/qubrix-pxybrw.log -> check host/port
//        -> makeBrowserProfile (templates from the resource directory)
//        -> launchBrowser (apps/... beside the program, else firefox on PATH)
//        -> profile removed -> 0 / -1 (255) / -2 (254)
#include <boost/filesystem/path.hpp>
#include <string>

namespace qubrix {

class QxaBrowserLauncher {
public:
    using path = boost::filesystem::path;

    // The whole run: 0 the browser ended with status 0; -1 wrong use or the
    // browser ended badly; -2 an error stopped the run (profile left).
    static int run(int argc, const char* const argv[]);

    // Makes the profile directory in dir from the templates in resourceDir;
    // throws on any file error (the directory, once made, stays).
    static path makeBrowserProfile(const path& dir, const path& resourceDir, const std::string& host,
                                   const std::string& port);
    // The first occurrence of token in each line replaced; every line ends
    // with a line end. A file that cannot be opened is left as it is.
    static void substituteInFile(const path& file, const std::string& token, const std::string& replacement);
    static std::string substituteText(const std::string& text, const std::string& token,
                                      const std::string& replacement);
    // The bundled browser beside the program, else firefox or firefox-esr on
    // the search path; throws when there is none.
    static path findBrowser(const path& exeDir, const std::string& searchPath);
    // Runs the browser with the profile and waits: its exit status, or -1
    // when a signal ended it. Throws when it cannot be started.
    static int launchBrowser(const path& browser, const path& profile);
};

}  // namespace qubrix
