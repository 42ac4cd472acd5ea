// The launcher with the real firefox-esr (headless) through the real SOCKS
// wrapper: the page server sees the request and the proxy's log shows that it
// passed there; the browser's end removes the profile and leaves no browser
// process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "JprSkip.h"
#include "QxaNetnsKit.h"

namespace fs = std::filesystem;
using namespace qxatest;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

TEST(BrowserNetns, FirefoxFetchesThePageThroughTheProxy) {
    for (const char* p : {"/usr/bin/firefox-esr", "/usr/sbin/danted", "/usr/bin/python3"}) JPR_SKIP_UNLESS_INSTALLED(p);
    const std::string why = setUpLab();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string dir = JprTestDir::fresh("browser");
    const std::string home = dir + "/home", inst = dir + "/inst";
    for (const std::string& d : {home, inst, dir + "/www"}) fs::create_directories(d);
    std::ofstream(dir + "/www/page.html") << "<html><body>through the proxy</body></html>\n";

    // The launcher installed with its templates; the test's template also
    // names the page to open, since the launcher passes the browser no URL.
    const fs::path built = fs::path(QXA_LAUNCHER_PATH).parent_path();
    fs::copy_file(QXA_LAUNCHER_PATH, inst + "/qbxapp-proxy-browser");
    for (const char* t : {"lightweighttheme-header", "lightweighttheme-footer"}) fs::copy_file(built / t, inst + "/" + t);
    const std::string url = "http://" + std::string(kWebIp) + ":" + std::to_string(kWebPort) + "/page.html";
    std::ofstream(inst + "/user.js.tmpl") << readFile((built / "user.js.tmpl").string())
                                          << "user_pref(\"browser.startup.page\", 1);\n"
                                          << "user_pref(\"browser.startup.homepage\", \"" << url << "\");\n";

    const pid_t web = spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(kWebPort), "--bind", kWebIp,
                             "--directory", dir + "/www"},
                            {}, dir + "/web.log");
    // The browser runs on this machine: its connections to the proxy come
    // from the own VIP, which plays the buddy's here.
    const std::string socksLog = dir + "/socks.log";
    const pid_t socks = spawn({QXA_SOCKS_PATH, "-p1080", std::string("-i") + kOwnVip, "-l" + socksLog,
                               std::string("-a") + kOwnVip},
                              {"HOME=" + home}, dir + "/socks.out");
    ASSERT_TRUE(
        waitFor([] { return listening(kWebIp, kWebPort) && listening(kOwnVip, 1080); }, std::chrono::seconds(30)));

    const pid_t launcher = spawn({inst + "/qbxapp-proxy-browser", kOwnVip, "1080"},
                                 {"HOME=" + home, "MOZ_HEADLESS=1", "PATH=/usr/bin:/bin"}, dir + "/launcher.out");
    ASSERT_GT(launcher, 0);
    const bool fetched = waitFor([&] { return readFile(dir + "/web.log").find("GET /page.html") != std::string::npos; },
                                 std::chrono::seconds(120));
    EXPECT_TRUE(fetched) << readFile(dir + "/launcher.out") << readFile(socksLog);
    EXPECT_NE(readFile(socksLog).find("198.51.100.7.8080"), std::string::npos) << readFile(socksLog);

    // The browser is the launcher's child; its end ends the launcher's run.
    pid_t browser = -1;
    for (const Proc& p : children())
        if (p.parent == launcher) browser = p.pid;
    ASSERT_GT(browser, 0) << describe(children());
    ::kill(browser, SIGTERM);
    int st = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(launcher, &st, WNOHANG) == launcher; }, std::chrono::seconds(120)));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_TRUE(WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 255) << WEXITSTATUS(st);
    for (const auto& e : fs::directory_iterator(home + "/.qubrix"))
        EXPECT_NE(e.path().filename().string().rfind("firefox.", 0), 0u) << e.path();
    // Nothing of the browser is left, only the page server and the proxy.
    EXPECT_TRUE(waitFor(
        [&] {
            for (const Proc& p : children())
                if (p.comm != "python3" && p.comm != "danted") return false;
            return true;
        },
        std::chrono::seconds(30)))
        << describe(children());
    stop(socks);
    stop(web);
}

}  // namespace
