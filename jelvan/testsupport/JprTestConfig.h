#pragma once
// Test support: a network configuration made from a midcfg.xml in a fresh
// scratch directory, with one generated own identity (a small RSA key, so
// it is quick) and the given elements after the <vif-list>.
#include <fstream>
#include <string>

#include "JprConfig.h"
#include "JprCrypto.h"
#include "JprTestDir.h"

namespace jelvan {
namespace testsupport {

// rest: e.g. "<seed-list>...</seed-list>"; returns JprConfig::initialize's result.
inline int initTestConfig(const std::string& rest = "", const std::string& role = "peer") {
    JprCrypto::setupOpenSSL();
    JprConfig::cleanup();
    const std::string dir = JprTestDir::fresh("cfg");
    {
        std::ofstream out(dir + "/midcfg.xml");
        out << "<?xml version=\"1.0\"?>\n<jprcfg><vif-list><vif ip=\"203.0.113.5/25\"><mid role=\"" << role
            << "\" bits=\"512\"/></vif></vif-list>" << rest << "</jprcfg>\n";
    }
    return JprConfig::initialize(dir + "/midcfg.xml", "test-pass");
}

// One <seed> element of a <seed-list>.
inline std::string seedXml(const std::string& hitText, const std::string& ip, int port, const std::string& proto) {
    return "<seed><seed-hit>" + hitText + "</seed-hit><seed-addr protocol=\"" + proto + "\"><ip>" + ip +
           "</ip><port>" + std::to_string(port) + "</port></seed-addr></seed>";
}

}  // namespace testsupport
}  // namespace jelvan
