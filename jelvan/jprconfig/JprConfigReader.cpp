// The reader of a network domain's "midcfg.xml" (top element <jprcfg>).
//
// Map: initialize runs the checks in file order (ports and the certificate
// check switch, <hip-param>, <vif-list> with each <vif>'s identity, buddies
// and interface, <pif-list>, <seed-list>, <network-id>, <as-dhcpd>), then takes the mutex only to install the result
// and apply <jdb-kache>. Every refusal is a broken invariant whose condition
// text and message callers and tests rely on, so the checks are written as
// the rules state them. Identities are made (and keys generated) outside the
// mutex.
#include <strings.h>

#include <boost/filesystem/path.hpp>
#include <cctype>
#include <limits>

#include "JioEndpoint.h"
#include "JpcException.h"
#include "JprConfig.h"
#include "JprConfigConstants.h"
#include "JpsFsCheck.h"
#include "XMLNode.h"

namespace jelvan {

namespace {

namespace ip = boost::asio::ip;

// Turns the XML tree of a domain file into a ready configuration object. Each read function takes
// one part of the tree and returns finished values or throws, and initialize gathers them in local
// variables, so a refusal halfway leaves the installed configuration untouched. The order matters
// inside a <vif>: the identity is read first because the interface's MAC is derived from its HIT.
// Numbers, addresses and relative paths go through the small parse helpers, which put the field's
// name into the report. The shared slot is touched at the very end, under its lock.
bool sameWord(const char* text, const char* word) { return text != nullptr && ::strcasecmp(text, word) == 0; }

// A file's text that is not a number of its field is a clear refusal, never
// a wrapped-around value: digits only (with an optional '-' for signed
// fields) and within the field's range.
std::uint64_t parseUnsigned(const std::string& text, std::uint64_t maxValue, const char* what) {
    // The largest 64-bit value has 20 digits, so longer text is refused at once, even if it is a
    // small number padded with zeros.
    bool isNumber = !text.empty() && text.size() <= 20;
    std::uint64_t value = 0;
    for (std::size_t i = 0; isNumber && i < text.size(); ++i) {
        const char ch = text[i];
        const unsigned digit = static_cast<unsigned>(ch - '0');
        // Tests whether value * 10 + digit would pass maxValue without computing it, as that could
        // overflow. With a limit of 65535, "65535" reaches value 6553 and digit 5: (65535 - 5) /
        // 10 = 6553, so it is accepted. For "65536" the bound is (65535 - 6) / 10 = 6552, and 6553
        // is refused. The digit test must come first, because digit is meaningless for other
        // characters.
        if (!std::isdigit(static_cast<unsigned char>(ch)) || value > (maxValue - digit) / 10) {
            isNumber = false;
        } else {
            value = value * 10 + digit;
        }
    }
    JPR_NA(isNumber, "illegal number for %s: '%s'.\n", what, text);
    return value;
}

int parseInt(const std::string& text, const char* what) {
    const bool negative = !text.empty() && text[0] == '-';
    // A negative int reaches one further than a positive one, so the limit is 2147483648 with a
    // minus sign and 2147483647 without.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<int>::max()) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    // One minus sign is removed and the rest must be digits: "-" leaves an empty text and "--5"
    // leaves "-5", and both are refused, as is "+5".
    const std::uint64_t magnitude = parseUnsigned(negative ? text.substr(1) : text, limit, what);
    // The magnitude 2147483648 does not fit in an int, so the sign is applied in a wider type
    // before narrowing.
    return negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
}

ip::address_v4 parseIPv4(const std::string& text, const char* what) {
    boost::system::error_code ec;
    // The overload with an error code does not throw for bad text, so the refusal below can name
    // the field and quote its value.
    const ip::address_v4 address = ip::make_address_v4(text, ec);
    const bool isAddress = !ec;
    JPR_NA(isAddress, "illegal IPv4 address in %s: '%s'.\n", what, text);
    return address;
}

// The kit reports a file it cannot parse; it is a refusal of this reading only.
XMLNode openXmlFile(const std::string& path, const std::string& topName) {
    std::string errorText;
    XMLNode top = XMLNode::openFile(path, topName, errorText);
    if (top.isEmpty()) {
        JLOG_ERROR("%s", errorText);
        throw JpcException(__FILE__, __LINE__, errorText);
    }
    return top;
}

// A path of the file, relative to the configuration's directory unless absolute.
std::string pathInCfgDir(const std::string& cfgDir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    // With the directory "conf" and the path "keys/a.xml" the result is "conf/keys/a.xml". An
    // empty path would give "conf/", so callers that cannot accept a directory must check for it
    // first.
    if (cfgDir.empty()) return path;  // relative to the current directory, as the file itself
    return cfgDir + "/" + path;
}

std::uint16_t readPortAttr(const XMLNode& x, const char* name, std::uint16_t absent) {
    const char* text = x.getAttribute(name);
    // The default is returned as it is, while an attribute that is present but empty is refused by
    // parseUnsigned. Its limit of 65535 makes the narrowing exact. Zero passes here, so a lower
    // bound is the caller's job.
    if (text == nullptr) return absent;
    return static_cast<std::uint16_t>(parseUnsigned(text, 65535, name));
}

// The own identity of one <vif> (its <mid>).
JipMyHostID::ConstPtr readMyHostID(const XMLNode& xVIF, int vifIndex, const std::string& cfgDir,
                                   const std::string& passphrase, const std::string& keptKeyFile) {
    const XMLNode xMID = xVIF.getChildNode("mid");
    JPR_NA(! xMID.isEmpty(), "<mid> not found !\n");
    const int numTags = xVIF.nChildNode("mid");
    // A missing <mid> was already refused above, so this catches more than one.
    JPR_NA(numTags==1, "duplicated/missing <mid> (%d).\n", numTags);

    // Without the attribute the role is 2, the same as "peer". The text is checked in every case,
    // but the number is handed on only when a new key is generated.
    int role = 2;
    if (const char* pRole = xMID.getAttribute("role")) {
        if (sameWord(pRole, "client")) {
            role = 1;
        } else if (sameWord(pRole, "peer")) {
            role = 2;
        } else if (sameWord(pRole, "server")) {
            role = 3;
        } else {
            JPR_FA(0, "unknown role : %s.\n", pRole);
        }
    }

    // The name has three sources, and a later one wins: "localMID0.local" for the first <vif>,
    // then the name on <mid>, then the name on <mykey>.
    std::string name = "localMID" + std::to_string(vifIndex) + ".local";
    if (const char* pName = xMID.getAttribute("name")) name = pName;

    const char* pKeyFile = xMID.getAttribute("mykey-file");
    XMLNode xMYKEY = xMID.getChildNode("mykey");
    std::string strPrivKey;
    bool hasKeyElement = false;
    int algorithm = ALG_RSA;
    int keyBitSize = kCfgDefaultKeyBits;
    // A <mid> without a key whose identity the caller kept from an earlier
    // start: that key file, read as a mykey-file would be.
    const bool useKept = pKeyFile == nullptr && xMYKEY.isEmpty() && !keptKeyFile.empty() &&
                         JpsUtils::fsExists(boost::filesystem::path(keptKeyFile));
    // The key comes from mykey-file, from an inline <mykey>, from the kept file, or from
    // generation. A kept file that does not exist is no error and leads to generation, but a
    // mykey-file that does not exist is refused.
    if (pKeyFile != nullptr || useKept) {
        // Must run before xMYKEY is overwritten with the file's content. For a kept file it holds
        // already, since that choice requires an empty <mykey>.
        JPR_NA(xMYKEY.isEmpty(), "'mykey-file' attribute cannot co-exist with <mykey>.\n");
        // The kept path is used as the caller gave it, while a path from the file is resolved
        // against the configuration's directory. pKeyFile is null in the kept case and must not
        // reach pathInCfgDir.
        const boost::filesystem::path pathCfgFile(useKept ? keptKeyFile : pathInCfgDir(cfgDir, pKeyFile));
        JPR_NA(JpsUtils::fsExists (pathCfgFile), "file '%s' does not exist", pathCfgFile.string());
        xMYKEY = openXmlFile(pathCfgFile.string(), "mykey");
        const char* pText = xMYKEY.getText();
        strPrivKey = pText ? pText : "";
        JPR_NA(! strPrivKey.empty(), "unable to read file %s.", pathCfgFile.string());
        JLOG_DEBUG("mykey is read from file '%s'", pathCfgFile.string());
        hasKeyElement = true;
    } else if (!xMYKEY.isEmpty()) {
        hasKeyElement = true;
    } else {
        // 'alg' and 'bits' describe a key still to be made, so they are not looked at when a key
        // was supplied.
        const char* pAlg = xMID.getAttribute("alg");
        if (pAlg == nullptr || sameWord(pAlg, "RSA")) {
            algorithm = ALG_RSA;
        } else if (sameWord(pAlg, "DSA")) {
            algorithm = ALG_DSA;
        } else {
            JPR_NA(0, "unknown 'alg' type : %s.\n", pAlg);
        }
        if (const char* pBits = xMID.getAttribute("bits")) {
            keyBitSize = parseInt(pBits, "'bits'");
            // parseInt accepts a minus sign, and -8 would pass the multiple-of-8 test below, so
            // negative sizes have to stop here.
            JPR_NA(keyBitSize>0, "illegal 'bits' format : %s.\n", pBits);
        }
        // The RSA minimum applies only when the file names RSA.
        if (pAlg != nullptr && algorithm == ALG_RSA) {
            JPR_NA(keyBitSize>=768, "'bits' too small for RSA: %d.\n", keyBitSize);
        } else if (pAlg != nullptr && algorithm == ALG_DSA) {
            JPR_NA(keyBitSize==1024, "'bits' must be 1024 for DSA: %d", keyBitSize);
        }
        // The generator takes whole bytes. 1024 bits become 128, while 1020 bits would be cut to
        // 127 bytes without this check.
        JPR_NA(keyBitSize%8==0, "'bits' must be multiple of 8 : %d\n", keyBitSize);
    }

    JipHIT::ConstPtr qMyHIT;
    if (hasKeyElement) {
        // Text from a key file was read and checked above, so this covers the inline element
        // alone.
        if (pKeyFile == nullptr && !useKept) {
            const char* pText = xMYKEY.getText();
            strPrivKey = pText ? pText : "";
            JPR_NA(! strPrivKey.empty(), "secret key text missing in <mid>.");
        }
        if (const char* pName = xMYKEY.getAttribute("name")) name = pName;
        // The stated HIT is kept for comparison with the one of the opened key. It does not
        // replace it.
        if (const char* pHIT = xMYKEY.getAttribute("HIT")) qMyHIT = JipHIT::create(std::string(pHIT));
    }

    // The passphrase opens the stored key, or seeds the generation of one.
    const JipMyHostID::ConstPtr qMyHI =
        hasKeyElement ? JipMyHostID::createFromPrivKeyStr(name, strPrivKey, false, passphrase)
                      : JipMyHostID::createRandom(static_cast<std::uint32_t>(keyBitSize / 8), algorithm, role,
                                                  passphrase, name);
    // Must precede the HIT comparison, which reads through this pointer.
    JPR_NA(qMyHI!=0, "mismatched passphrase with user/domain name?");
    // An absent HIT attribute is accepted. One that is given must equal the key's own HIT, so a
    // file whose key and HIT belong to different identities is refused.
    JPR_NA((qMyHIT==0 || (*qMyHIT)==*(qMyHI->refHITPtr())), "mismatched 'HIT' attribute with <mykey> text.\n");

    // Where the certificate service keeps this identity's host certificate.
    if (const char* pCertFile = xMID.getAttribute("mycert-file")) {
        const std::string certFile(pCertFile);
        // Checked before the path is joined, because an empty name would turn into the
        // configuration directory itself.
        JPR_NA(! certFile.empty(), "empty 'mycert-file' attribute in <mid>.\n");
        qMyHI->setJCertFname(pathInCfgDir(cfgDir, certFile));
    }
    return qMyHI;
}

// The network identity that signs the hosts' certificates (<network-id>,
// its public key text, optionally its HIT): known from the file, a host can
// check peers and fetch its own first certificate before it holds one.
JipHostID::ConstPtr readNetworkId(const XMLNode& xTop) {
    const int numTags = xTop.nChildNode("network-id");
    // The element is optional. The empty pointer returned here is what getNetworkHI later hands
    // out.
    if (numTags == 0) return {};
    JPR_NA(numTags==1, "duplicated <network-id> (%d).\n", numTags);
    const XMLNode xNetId = xTop.getChildNode("network-id");
    const char* pKey = xNetId.getText();
    JPR_NA(pKey!=0, "public key text missing in <network-id>.\n");
    const char* pName = xNetId.getAttribute("name");
    // The name attribute is optional and falls back to the element's own name.
    const JipHostID::ConstPtr qNetHI = JipHostID::create(pName ? pName : "network-id", pKey);
    JPR_NA(qNetHI!=0, "unreadable public key in <network-id>.\n");
    if (const char* pHIT = xNetId.getAttribute("HIT")) {
        const JipHIT::ConstPtr qHIT = JipHIT::create(std::string(pHIT));
        JPR_NA((*qHIT)==*(qNetHI->refHITPtr()), "mismatched 'HIT' attribute with <network-id> key.\n");
    }
    return qNetHI;
}

JprConfig::HITSet readBuddyHITs(const XMLNode& xVIF) {
    JprConfig::HITSet buddies;
    const int numTags = xVIF.nChildNode("buddy-list");
    if (numTags == 0) return buddies;
    JPR_NA(numTags==1, "duplicated <buddy-list> (%d).\n", numTags);
    const XMLNode xBuddyList = xVIF.getChildNode("buddy-list");
    const int numBuddies = xBuddyList.nChildNode("buddy");
    // The cursor is handed to every getChildNode call, so each call continues after the <buddy>
    // found before it. It must live outside the loop.
    int pos = 0;
    for (int i = 0; i < numBuddies; ++i) {
        const XMLNode xBuddy = xBuddyList.getChildNode("buddy", &pos);
        const char* pBuddy = xBuddy.getText();
        JPR_NA(pBuddy!=0, "HIT text missing in <buddy>.\n");
        const JipHIT::ConstPtr qHIT = JipHIT::create(std::string(pBuddy));
        const bool insertedOk = buddies.insert(qHIT).second;
        // insert reports false when an equal HIT is already in the set, so listing a buddy twice
        // is refused, not merged.
        JPR_NA(insertedOk, "duplicated HIT : %s.\n", to_string(*qHIT));
    }
    return buddies;
}

JviConfig readVifConfig(const XMLNode& xVIF, const JipMyHostID::ConstPtr& qMyHI) {
    ip::address_v4 vip;
    std::uint8_t prefixLength = 32;
    if (const char* pIP = xVIF.getAttribute("ip")) {
        const std::string ipText(pIP);
        const std::size_t idxSlash = ipText.find('/');
        JPR_NA(idxSlash != std::string::npos, "CIDR subnet missing in 'ip' attribute");
        vip = parseIPv4(ipText.substr(0, idxSlash), "'ip'");
        const auto netMask =
            static_cast<std::uint16_t>(parseUnsigned(ipText.substr(idxSlash + 1), 65535, "the prefix of 'ip'"));
        // A mistake in the user's file, told in the file's own terms.
        if (netMask == 0 || netMask > 32) {
            const std::string why =
                JprFmt("setting 'ip' of <vif>: the netmask /%d of '%s' is not 1 to 32", netMask, ipText).str();
            JLOG_ERROR("%s", why);
            throw JpcException(__FILE__, __LINE__, why);
        }
        prefixLength = static_cast<std::uint8_t>(netMask);
    } else {
        JLOG_DEBUG("NO 'ip' attribute in <vif>; use DHCP to find VIP.\n");
    }

    // Zero stands for no 'mtu' attribute. It cannot come from the file, because the accepted
    // values run from 55 to 1999, which also makes the cast to 16 bits exact.
    int mtu = 0;
    if (const char* pMtu = xVIF.getAttribute("mtu")) {
        mtu = parseInt(pMtu, "'mtu'");
        JPR_NA(mtu>(14+20+20), "mtu too small : %d (%s).", mtu, pMtu);
        JPR_NA(mtu<2000, "mtu too big : %d (%s).", mtu, pMtu);
    }

    const char* pName = xVIF.getAttribute("name");
    return JviConfig(pName ? pName : "", vip, prefixLength, JviConfig::hit2Mac(qMyHI->refHITPtr()),
                     static_cast<std::uint16_t>(mtu));
}

// The initial values are the result for a file without <pif-list>: all ports zero and the host
// possibly behind a NAT.
struct PifValues {
    std::uint16_t udpPortMin = 0;
    std::uint16_t udpPortMax = 0;
    std::uint16_t tcpPortMin = 0;
    std::uint16_t tcpPortMax = 0;
    bool neverBehindNAT = false;
};

PifValues readPifList(const XMLNode& xTop) {
    PifValues v;
    const int numTags = xTop.nChildNode("pif-list");
    if (numTags == 0) {
        JLOG_DEBUG("no <pif-list> found.\n");
        return v;
    }
    JPR_NA(numTags==1, "duplicated <pif-list> (%d).\n", numTags);
    const XMLNode xPIF = xTop.getChildNode("pif-list");
    // Outdated attributes are refused, not ignored, so an older file does not run with port
    // settings that have no effect.
    JPR_NA(xPIF.getAttribute("def-protocol")==0, "'def-protocl' attribute is obsolete");
    JPR_NA(xPIF.getAttribute("def-port-min")==0,
           "'def-port-min' attribute has been replaced by 'def-udp-port-min'");
    JPR_NA(xPIF.getAttribute("def-port-max")==0,
           "'def-port-max' attribute has been replaced by 'def-udp-port-max'");
    v.udpPortMin = readPortAttr(xPIF, "def-udp-port-min", 0);
    v.udpPortMax = readPortAttr(xPIF, "def-udp-port-max", 0);
    v.tcpPortMin = readPortAttr(xPIF, "def-tcp-port-min", 0);
    v.tcpPortMax = readPortAttr(xPIF, "def-tcp-port-max", 0);
    // Any value other than "yes", in upper or lower case, counts as no. Unlike 'host-cert-check',
    // a misspelling is not refused.
    v.neverBehindNAT = sameWord(xPIF.getAttribute("never-behind-NAT"), "yes");
    return v;
}

JioAddr::Ptr readSeedAddr(const XMLNode& xSeedAddr) {
    const char* pIP = xSeedAddr.getChildNode("ip").getText();
    JPR_NA(pIP!=0, "text missing in <ip>");
    const char* pPort = xSeedAddr.getChildNode("port").getText();
    JPR_NA(pPort!=0, "text missing in <port>");
    const int seedPort = parseInt(pPort, "<port>");
    // The valid seed ports are 21 to 65535. This lower bound also stops the negative numbers that
    // parseInt lets through.
    JPR_NA(seedPort>20, "illegal port number: %s.\n", pPort);
    // An endpoint holds 16 bits: a larger number is refused, not truncated.
    JPR_NA(seedPort<=65535, "illegal port number: %s.\n", pPort);
    const char* pProto = xSeedAddr.getAttribute("protocol");
    JPR_NA(pProto!=0, "'protocol' attribute missing in <seed-addr>.\n");
    const auto port = static_cast<std::uint16_t>(seedPort);
    // The address is parsed after the protocol has matched, so an unsupported protocol is reported
    // ahead of a bad address.
    if (sameWord(pProto, "udp")) return JioUdpEndpoint::create(port, parseIPv4(pIP, "<ip>"));
    if (sameWord(pProto, "tcp")) return JioTcpEndpoint::create(port, parseIPv4(pIP, "<ip>"));
    JPR_NA(0, "protocol '%s' not supported.\n", pProto);
    return {};
}

void readSeedList(const XMLNode& xTop, std::string& seedDomainBase, JprConfig::SeedAddrMap& seeds) {
    const int numTags = xTop.nChildNode("seed-list");
    if (numTags == 0) {
        JLOG_DEBUG("no <seed-list> found.\n");
        // Both outputs stay as the caller passed them, which in initialize means empty.
        return;
    }
    JPR_NA(numTags==1, "duplicated <seed-list> (%d).\n", numTags);
    const XMLNode xSeedList = xTop.getChildNode("seed-list");

    const int numSrv = xSeedList.nChildNode("seed-srv");
    int pos = 0;
    for (int i = 0; i < numSrv; ++i) {
        const XMLNode xSrv = xSeedList.getChildNode("seed-srv", &pos);
        const char* pDomainName = xSrv.getText();
        JPR_NA(pDomainName!=0, "domain name text missing in <seed-srv>.\n");
        for (const char* attr : {"tcp-srv", "udp-srv"}) {
            // The obsolete attributes are refused when they are set to "yes". With another value
            // they have no effect.
            if (sameWord(xSrv.getAttribute(attr), "yes")) {
                JPR_FA(0, "'%s' attribute of <seed-srv> is obsolete; seeds are looked up by the DNS name "
                          "'_seeds.%s'.\n",
                       attr, pDomainName);
            }
        }
        // The first domain name is kept. Further ones are logged and skipped, and reading goes on.
        if (seedDomainBase.empty()) {
            seedDomainBase = pDomainName;
        } else {
            JLOG_ERROR("only the first <seed-srv> is used for DomainBase: %s", pDomainName);
        }
    }

    const int numSeeds = xSeedList.nChildNode("seed");
    // The cursor still stands where the <seed-srv> pass ended. Without this reset, <seed> elements
    // placed earlier in the list would be missed.
    pos = 0;
    for (int i = 0; i < numSeeds; ++i) {
        const XMLNode xSeed = xSeedList.getChildNode("seed", &pos);
        const char* pHIT = xSeed.getChildNode("seed-hit").getText();
        JPR_NA(pHIT!=0, "HIT text missing in <seed-hit>");
        const JipHIT::ConstPtr qSeedHIT = JipHIT::create(std::string(pHIT));

        std::list<JioAddr::Ptr> seedAddrQs;
        const int numAddrs = xSeed.nChildNode("seed-addr");
        // Each <seed> has its own address cursor, separate from the one that walks the seeds.
        int addrPos = 0;
        for (int k = 0; k < numAddrs; ++k)
            seedAddrQs.push_back(readSeedAddr(xSeed.getChildNode("seed-addr", &addrPos)));
        JPR_NA(! seedAddrQs.empty(), "<seed-addr> missing w/i <seed>.\n");
        // emplace keeps the first entry and reports false for an equal HIT, so a repeated seed is
        // refused and its addresses are not merged.
        const bool insertedOk = seeds.emplace(qSeedHIT, seedAddrQs).second;
        JPR_NA(insertedOk, "duplicated Seed HIT entry : %s\n", to_string(*qSeedHIT));
    }
}

}  // namespace

int JprConfig::initialize(const std::string& cfgFilePath, const std::string& passphrase) {
    // An empty kept path switches the kept identity off, so a <mid> without a key gets a generated
    // one.
    return initialize(cfgFilePath, passphrase, std::string());
}

int JprConfig::initialize(const std::string& cfgFilePath, const std::string& passphrase,
                          const std::string& keptKeyFile) {
    const XMLNode xTop = openXmlFile(cfgFilePath, "jprcfg");

    // The raw text serves the refusal message alone. readPortAttr supplies the value, or the
    // default when the attribute is absent.
    const char* pMgmtPort = xTop.getAttribute("mgmt-port");
    const std::uint16_t mgmtPort = readPortAttr(xTop, "mgmt-port", kCfgDefaultMgmtPort);
    JPR_NA(mgmtPort>1024, "illegal mgmt-port : %d (%s)", mgmtPort, pMgmtPort ? pMgmtPort : "");
    const char* pMbusPort = xTop.getAttribute("mbus-port");
    const std::uint16_t mbusPort = readPortAttr(xTop, "mbus-port", kCfgDefaultMbusPort);
    JPR_NA(mbusPort>1024, "illegal mbus-port : %d (%s)", mbusPort, pMbusPort ? pMbusPort : "");

    // Peers' host certificates are checked unless the domain says "no".
    bool certCheckOff = false;
    if (const char* pCheck = xTop.getAttribute("host-cert-check")) {
        if (sameWord(pCheck, "no")) {
            certCheckOff = true;
        } else {
            // A misspelled value is refused, since treating it as "yes" would silently ignore what
            // the file asked for.
            JPR_NA(sameWord(pCheck, "yes"), "illegal 'host-cert-check' value: '%s' (yes or no).\n", pCheck);
        }
    }

    std::uint64_t initR1GCount = kCfgDefaultR1GCount;
    int numTags = xTop.nChildNode("hip-param");
    if (numTags > 0) {
        JPR_NA(numTags==1, "duplicated <hip-param> (%d).\n", numTags);
        if (const char* pCount = xTop.getChildNode("hip-param").getAttribute("initR1GCount")) {
            initR1GCount = parseUnsigned(pCount, std::numeric_limits<std::uint64_t>::max(), "'initR1GCount'");
            // Zero is a valid number for parseUnsigned and gets its own result, -1, while text
            // that is no number throws.
            if (initR1GCount == 0) {
                JLOG_NOTICE("illegal 'initR1GCount' format: 0x%llx ('%s').\n",
                            static_cast<unsigned long long>(initR1GCount), pCount);
                return -1;
            }
        }
    }

    numTags = xTop.nChildNode("vif-list");
    if (numTags == 0) {
        JLOG_DEBUG("no <vif-list> found.\n");
        return -1;
    }
    JPR_NA(numTags==1, "duplicated <vif-list> (%d).\n", numTags);

    // Taken from the path as given: "conf/midcfg.xml" yields "conf", and a bare file name yields
    // an empty directory, which pathInCfgDir treats as the current one.
    const std::string cfgDir = boost::filesystem::path(cfgFilePath).parent_path().string();

    const XMLNode xVifList = xTop.getChildNode("vif-list");
    std::list<mid_info> midInfos;
    const int numVifs = xVifList.nChildNode("vif");
    int pos = 0;
    for (int i = 0; i < numVifs; ++i) {
        const XMLNode xVIF = xVifList.getChildNode("vif", &pos);
        const JipMyHostID::ConstPtr qMyHI = readMyHostID(xVIF, i, cfgDir, passphrase, keptKeyFile);
        const HITSet buddies = readBuddyHITs(xVIF);
        const JviConfig vif = readVifConfig(xVIF, qMyHI);
        midInfos.emplace_back(qMyHI, vif, buddies);
    }
    // This also refuses a <vif-list> without any <vif>. It runs after the loop, so by then the
    // keys of all listed interfaces have been read or generated.
    JPR_NA(midInfos.size()==1, "multiple <mid>'s is not tested yet.\n");

    const PifValues pif = readPifList(xTop);

    std::string seedDomainBase;
    SeedAddrMap seeds;
    readSeedList(xTop, seedDomainBase, seeds);

    const JipHostID::ConstPtr qNetworkHI = readNetworkId(xTop);

    std::string strDhcpdCfgFname;
    numTags = xTop.nChildNode("as-dhcpd");
    if (numTags > 0) {
        JPR_NA(numTags==1, "duplicated/missing <as-dhcpd> (%d)\n", numTags);
        const char* pText = xTop.getChildNode("as-dhcpd").getText();
        strDhcpdCfgFname = pText ? pText : "";
        JPR_NA(! strDhcpdCfgFname.empty(), "missing <as-dhcpd> text of dhcpd config filename");
    }

    // Held until the function returns. The certificate switch, the network identity and the cache
    // path are set after construction, and releasing the lock earlier would let an accessor see
    // their defaults.
    LockedRef<InstPtr> lr(xsqInst());
    // An existing configuration is not replaced. cleanup has to run first, otherwise this raises
    // the invariant and everything read above is dropped.
    JPR_FA(xsqInst() == 0, "JprConfig::initialize() is called multiple times.\n");
    *lr = std::make_shared<JprConfig>(midInfos, seedDomainBase, seeds, strDhcpdCfgFname, cfgFilePath, initR1GCount,
                                      pif.udpPortMin, pif.udpPortMax, pif.tcpPortMin, pif.tcpPortMax,
                                      pif.neverBehindNAT, mgmtPort, mbusPort);
    (*lr)->mJCertCheckOff = certCheckOff;
    (*lr)->mqNetworkHI = qNetworkHI;
    const XMLNode xKache = xTop.getChildNode("jdb-kache");
    // Without a path the default set by the constructor stays. A relative path is taken from the
    // directory of the configuration file, like the key and certificate files.
    if (const char* pPath = xKache.getAttribute("path")) (*lr)->mJdbKachePath = pathInCfgDir(cfgDir, pPath);
    return 0;
}

}  // namespace jelvan
