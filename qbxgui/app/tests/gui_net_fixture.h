#pragma once
// The test network of the GUI's network tests: an operator node, a machine
// per user, qubrix-gui in the first machine's bin and a desktop on it; at
// the end the GUI stopped, every machine logged out and the network torn
// down. For tests linked with the test network (tools/testnet), built with
// QTN_OPERATOR_PATH, QTN_CLI_PATH and QBX_GUI_PATH (and the virtual
// interface's tools when they use it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JprSkip.h"
#include "JprTestDir.h"
#include "JprTestScale.h"
#include "QtnOs.h"
#include "QtnTestNet.h"
#include "gui_desktop.h"

namespace guitest {

class GuiNetFixture : public ::testing::Test {
protected:
    // The network wired for users, a password each; skipped without root,
    // the desktop's programs or the namespaces. Callers return when
    // IsSkipped() or HasFatalFailure().
    void wireNet(const std::string& dirName, const std::vector<std::string>& users) {
        JPR_SKIP_UNLESS_ROOT();
        JPR_SKIP_UNLESS_DISPLAY(qtn::QtnTestNet::desktopAvailable());
        for (const char* p : {"/usr/bin/xdotool", "/usr/bin/xwd"}) {
            JPR_SKIP_UNLESS_INSTALLED(p);
        }
        work = jelvan::testsupport::JprTestDir::fresh(dirName);
        net = std::make_unique<qtn::QtnTestNet>(work, QTN_OPERATOR_PATH, QTN_CLI_PATH, nullptr);
        if (!net->wire(users)) GTEST_SKIP() << net->why();
        for (std::size_t i = 0; i < users.size(); ++i) passwords.push_back(qtn::randomPassword());
    }

    // The operator (with the network's news items), its node and every
    // machine started (with virtual interfaces when vif is given),
    // qubrix-gui copied, the first machine's desktop up.
    void startNet(const std::optional<qtn::QtnTestNet::VifSetup>& vif, const std::vector<std::string>& news = {}) {
        ASSERT_TRUE(net->makeOperator(passwords, news)) << net->why();
        if (vif) {
            ASSERT_TRUE(net->setVif(*vif)) << net->why();
        }
        ASSERT_TRUE(net->startNode()) << net->why();
        for (std::size_t i = 0; i < net->machineCount(); ++i) {
            ASSERT_TRUE(net->setUpMachine(i)) << net->why();
        }
        ASSERT_TRUE(qtn::copyExecutable(QBX_GUI_PATH, bin() + "/qubrix-gui"));
        ASSERT_TRUE(net->startDesktop(0, 1024, 768)) << net->why();
        qtn::QtnTestNet* n = net.get();
        desk = std::make_unique<Desktop>(
            [n](const std::vector<std::string>& argv, int ms) { return n->onDesktop(0, argv, ms); },
            net->machine(0).display);
        desk->deferPngs();
    }

    void TearDown() override {
        // The shots stay when the test failed or $QBX_GUI_SHOTS keeps them: their PNGs then.
        if (desk && (HasFailure() || !keptShots().empty())) desk->writePngs();
        if (gui.pid > 0) qtn::stopProcess(gui.pid, 2000);
        if (net) {
            for (std::size_t i = 0; i < net->machineCount(); ++i)
                net->logOut(i, jelvan::testsupport::scaledMs(30000));
            EXPECT_TRUE(net->teardown(HasFailure())) << "left behind in " << work;
        }
    }

    std::string bin() const { return net->machine(0).dir + "/bin"; }
    std::string guiLog() const { return qtn::readTextFile(net->homeOf(0) + "/.qubrix/qubrix-gui.log"); }
    // What a failure shows: the GUI's output and the desktop's X server.
    std::string context() const {
        return shownFile("GUI output", net->machine(0).dir + "/gui.out") +
               shownFile("Xvfb", net->machine(0).dir + "/xvfb.out");
    }
    // The screenshots: in the machine's folder, or in $QBX_GUI_SHOTS to keep them.
    std::string shots() const {
        const std::string keep = keptShots();
        return !keep.empty() ? keep : net->machine(0).dir;
    }
    static std::string keptShots() {
        const char* keep = std::getenv("QBX_GUI_SHOTS");
        return keep != nullptr ? std::string(keep) : std::string();
    }

    std::string work;
    std::vector<std::string> passwords;
    std::unique_ptr<qtn::QtnTestNet> net;
    std::unique_ptr<Desktop> desk;
    qtn::Started gui;
};

}  // namespace guitest
