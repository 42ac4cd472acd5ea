// qtn-machine-key: makes a machine's own host identity ahead of its first
// start, so that the test network can name each machine in the other's
// buddy list (buddy links and VIPs go by machine HIT). Writes the key as
// the daemons read it (<mykey>, under the built-in pass phrase, 0600) and
// prints the HIT.
//
//   qtn-machine-key FILE
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>

#include "JipHostID.h"
#include "JipMyHostID.h"
#include "JprCrypto.h"

using namespace jelvan;

namespace {
// What the operator's daemons generate for themselves (<mid role="client"
// alg="RSA" bits="1024">): the test machines get the same kind of key.
constexpr std::uint32_t kKeyBytes = 1024 / 8;
constexpr int kRoleClient = 1;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qtn-machine-key FILE\n";
        return 2;
    }
    JprCrypto::setupOpenSSL();
    const std::string pass = JipMyHostID::getBuiltinPassphrase();
    const JipMyHostID::ConstPtr me = JipMyHostID::createRandom(kKeyBytes, ALG_RSA, kRoleClient, pass,
                                                               "machine.local");
    const std::shared_ptr<std::string> text = me ? me->getPrivKeyStrPtr(pass) : std::shared_ptr<std::string>();
    if (!text || text->empty()) {
        std::cerr << "qtn-machine-key: cannot make a key\n";
        return 1;
    }
    const mode_t old = ::umask(077);
    std::ofstream(argv[1]) << "<?xml version=\"1.0\"?>\n<mykey>" << *text << "</mykey>\n";
    ::umask(old);
    std::ifstream check(argv[1]);
    if (!check) {
        std::cerr << "qtn-machine-key: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << to_string(*me->refHITPtr()) << "\n";
    return 0;
}
