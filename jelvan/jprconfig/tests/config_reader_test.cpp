// The reader of midcfg.xml: every refusal with its exact text, the
// boundaries, the defaults and the values read.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace jelvan::cfgtest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Shares its last-digit-only difference with kOtherHIT2, so it sorts before it; the ordering
// checks on seeds and buddies rest on that. Its letters are capitals because messages and
// to_string() give HITs in that form, while the reader also takes small letters.
const std::string kOtherHIT = "2001001A2B3C00000000000000000001";
const std::string kOtherHIT2 = "2001001A2B3C00000000000000000002";

// The body goes in unescaped, so it may hold whole elements. Joining two results gives the file a
// second <seed-list>, which is how the duplicate is made.
std::string seedList(const std::string& body) { return "  <seed-list>" + body + "</seed-list>\n"; }
// An empty hit still writes <seed-hit></seed-hit>, an element without text. A <seed> with no
// <seed-hit> at all has to be written out by hand, as one refusal row does.
std::string seed(const std::string& hit, const std::string& addrs) {
    return "<seed><seed-hit>" + hit + "</seed-hit>" + addrs + "</seed>";
}
// An empty proto leaves the attribute out instead of writing protocol="", since the missing
// attribute is the case under test. Empty ipText or port still write their elements, without text.
std::string seedAddr(const std::string& proto, const std::string& ipText, const std::string& port) {
    return "<seed-addr" + (proto.empty() ? "" : " protocol=\"" + proto + "\"") + "><ip>" + ipText + "</ip><port>" +
           port + "</port></seed-addr>";
}

// One bad file and the error expected for it. The passphrase has a default and stands last, so a
// row may stop after four values; the wrong-passphrase row is the one that gives a fifth.
struct Refusal {
    const char* name;
    std::string text;  // the file; "$DIR" is its directory
    // The source text of the failed check, compared letter by letter. Rewording the expression in
    // the reader, even its spaces, makes the row fail.
    std::string condition;
    std::string message;  // "$DIR" is the file's directory
    std::string passphrase = kPassphrase;
};

// The table is built by a function because its rows are put together from myKey() and the text
// helpers. Most rows break one rule in an otherwise acceptable file; a few break several to pin
// which check comes first.
std::vector<Refusal> refusals() {
    // Rows about other settings carry this stored key. Rows about 'alg' and 'bits' leave it out,
    // because those attributes describe a key that is still to be generated.
    const std::string key = myKey();
    // A good address, so that rows about the seed HIT or a repeated seed can fail on nothing else.
    const std::string udp = seedAddr("udp", "198.51.100.1", "4000");
    // Numbers sit on the refused side of each limit. 1024 fails >1024. An mtu of 54 equals
    // 14+20+20 and fails the strict comparison. 1001 bits pass the RSA minimum of 768 but leave 1
    // when divided by 8. A value of the right form but out of range, such as bits -64, gets the
    // range message, while 99999999999 does not fit an int and gets the isNumber one. The first
    // port row also has two <hip-param> and no key, yet the port is what gets reported.
    return {
        {"mgmt-port 1024", cfgText(" mgmt-port=\"1024\"", "", "", key, ""), "nA(mgmtPort>1024)",
         "illegal mgmt-port : 1024 (1024)"},
        {"mbus-port 80", cfgText(" mbus-port=\"80\"", "", "", key, ""), "nA(mbusPort>1024)",
         "illegal mbus-port : 80 (80)"},
        {"ports are checked before anything else", cfgText(" MGMT-PORT=\"7\"", "", "", "", "<hip-param/><hip-param/>"),
         "nA(mgmtPort>1024)", "illegal mgmt-port : 7 (7)"},
        {"two <hip-param>", cfgWithRest("<hip-param/><HIP-PARAM/>"), "nA(numTags==1)", "duplicated <hip-param> (2).\n"},
        {"two <vif-list>", cfgWithRest("<vif-list/>"), "nA(numTags==1)", "duplicated <vif-list> (2).\n"},
        {"no <mid>", "<jprcfg><vif-list><vif/></vif-list></jprcfg>", "nA(! xMID.isEmpty())", "<mid> not found !\n"},
        {"two <mid>", "<jprcfg><vif-list><vif><mid/><mid/></vif></vif-list></jprcfg>", "nA(numTags==1)",
         "duplicated/missing <mid> (2).\n"},
        {"unknown role", cfgText("", "", " role=\"king\"", key, ""), "fA(0)", "unknown role : king.\n"},
        {"role is checked with a stored key too", cfgText("", "", " role=\"\"", key, ""), "fA(0)",
         "unknown role : .\n"},
        {"mykey-file with <mykey>", cfgText("", "", " mykey-file=\"k.xml\"", key, ""), "nA(xMYKEY.isEmpty())",
         "'mykey-file' attribute cannot co-exist with <mykey>.\n"},
        {"key file missing", cfgText("", "", " mykey-file=\"none.xml\"", "", ""),
         "nA(JpsUtils::fsExists (pathCfgFile))", "file '$DIR/none.xml' does not exist"},
        {"unknown alg", cfgText("", "", " alg=\"ECDSA\"", "", ""), "nA(0)", "unknown 'alg' type : ECDSA.\n"},
        {"bits 0", cfgText("", "", " bits=\"0\"", "", ""), "nA(keyBitSize>0)", "illegal 'bits' format : 0.\n"},
        {"bits negative", cfgText("", "", " bits=\"-64\"", "", ""), "nA(keyBitSize>0)",
         "illegal 'bits' format : -64.\n"},
        {"RSA 512", cfgText("", "", " alg=\"rsa\" bits=\"512\"", "", ""), "nA(keyBitSize>=768)",
         "'bits' too small for RSA: 512.\n"},
        {"DSA 2048", cfgText("", "", " alg=\"DSA\" bits=\"2048\"", "", ""), "nA(keyBitSize==1024)",
         "'bits' must be 1024 for DSA: 2048"},
        {"RSA 1001", cfgText("", "", " alg=\"RSA\" bits=\"1001\"", "", ""), "nA(keyBitSize%8==0)",
         "'bits' must be multiple of 8 : 1001\n"},
        {"no alg, 1001 bits", cfgText("", "", " bits=\"1001\"", "", ""), "nA(keyBitSize%8==0)",
         "'bits' must be multiple of 8 : 1001\n"},
        {"empty <mykey>", cfgText("", "", "", "<mykey> </mykey>", ""), "nA(! strPrivKey.empty())",
         "secret key text missing in <mid>."},
        {"wrong passphrase", cfgText("", "", "", key, ""), "nA(qMyHI!=0)",
         "mismatched passphrase with user/domain name?", "not-the-passphrase"},
        {"key text that is not a key", cfgText("", "", "", "<mykey>bm90IGEga2V5</mykey>", ""), "nA(qMyHI!=0)",
         "mismatched passphrase with user/domain name?"},
        {"HIT attribute of another key", cfgText("", "", "", myKey("HIT=\"" + kOtherHIT + "\""), ""),
         "nA((qMyHIT==0 || (*qMyHIT)==*(qMyHI->refHITPtr())))", "mismatched 'HIT' attribute with <mykey> text.\n"},
        {"two <buddy-list>", cfgText("", "", "", key, "", "<buddy-list/><buddy-list/>"),
         "nA(numTags==1)", "duplicated <buddy-list> (2).\n"},
        {"a buddy twice",
         cfgText("", "", "", key, "",
                 "<buddy-list><buddy>" + kOtherHIT + "</buddy><buddy>2001001a2b3c00000000000000000001</buddy>"
                 "</buddy-list>"),
         "nA(insertedOk)", "duplicated HIT : " + kOtherHIT + ".\n"},
        {"a buddy without text", cfgText("", "", "", key, "", "<buddy-list><buddy/></buddy-list>"),
         "nA(pBuddy!=0)", "HIT text missing in <buddy>.\n"},
        {"ip without /", cfgText("", " ip=\"198.51.100.2\"", "", key, ""), "nA(idxSlash != std::string::npos)",
         "CIDR subnet missing in 'ip' attribute"},
        {"mtu 54", cfgText("", " mtu=\"54\"", "", key, ""), "nA(mtu>(14+20+20))", "mtu too small : 54 (54)."},
        {"mtu 2000", cfgText("", " mtu=\"2000\"", "", key, ""), "nA(mtu<2000)", "mtu too big : 2000 (2000)."},
        {"no <vif>", "<jprcfg><vif-list/></jprcfg>", "nA(midInfos.size()==1)", "multiple <mid>'s is not tested yet.\n"},
        {"two <vif>",
         "<jprcfg><vif-list><vif><mid name=\"n\">" + key + "</mid></vif><vif><mid name=\"n\">" + key +
             "</mid></vif></vif-list></jprcfg>",
         "nA(midInfos.size()==1)", "multiple <mid>'s is not tested yet.\n"},
        {"two <pif-list>", cfgWithRest("<pif-list/><pif-list/>"), "nA(numTags==1)", "duplicated <pif-list> (2).\n"},
        {"def-protocol", cfgWithRest("<pif-list def-protocol=\"udp\"/>"),
         "nA(xPIF.getAttribute(\"def-protocol\")==0)", "'def-protocl' attribute is obsolete"},
        {"def-port-min", cfgWithRest("<pif-list def-port-min=\"1\"/>"),
         "nA(xPIF.getAttribute(\"def-port-min\")==0)",
         "'def-port-min' attribute has been replaced by 'def-udp-port-min'"},
        {"def-port-max", cfgWithRest("<pif-list Def-Port-Max=\"1\"/>"),
         "nA(xPIF.getAttribute(\"def-port-max\")==0)",
         "'def-port-max' attribute has been replaced by 'def-udp-port-max'"},
        {"two <seed-list>", cfgWithRest(seedList("") + seedList("")), "nA(numTags==1)",
         "duplicated <seed-list> (2).\n"},
        {"<seed-srv> without text", cfgWithRest(seedList("<seed-srv/>")), "nA(pDomainName!=0)",
         "domain name text missing in <seed-srv>.\n"},
        {"tcp-srv yes", cfgWithRest(seedList("<seed-srv tcp-srv=\"Yes\">seeds.example</seed-srv>")), "fA(0)",
         "'tcp-srv' attribute of <seed-srv> is obsolete; seeds are looked up by the DNS name "
         "'_seeds.seeds.example'.\n"},
        {"udp-srv yes on a later <seed-srv>",
         cfgWithRest(seedList("<seed-srv>a.example</seed-srv><seed-srv udp-srv=\"yes\">b.example</seed-srv>")), "fA(0)",
         "'udp-srv' attribute of <seed-srv> is obsolete; seeds are looked up by the DNS name '_seeds.b.example'.\n"},
        {"<seed-hit> without text", cfgWithRest(seedList(seed("", udp))), "nA(pHIT!=0)",
         "HIT text missing in <seed-hit>"},
        {"<seed> without <seed-hit>", cfgWithRest(seedList("<seed>" + udp + "</seed>")), "nA(pHIT!=0)",
         "HIT text missing in <seed-hit>"},
        {"<ip> without text", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("udp", "", "4000")))), "nA(pIP!=0)",
         "text missing in <ip>"},
        {"<port> without text", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("udp", "198.51.100.1", "")))),
         "nA(pPort!=0)", "text missing in <port>"},
        {"port 20", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("udp", "198.51.100.1", "20")))),
         "nA(seedPort>20)", "illegal port number: 20.\n"},
        {"port 65536", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("udp", "198.51.100.1", "65536")))),
         "nA(seedPort<=65535)", "illegal port number: 65536.\n"},
        {"no protocol", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("", "198.51.100.1", "4000")))),
         "nA(pProto!=0)", "'protocol' attribute missing in <seed-addr>.\n"},
        {"protocol sctp", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("sctp", "198.51.100.1", "4000")))), "nA(0)",
         "protocol 'sctp' not supported.\n"},
        {"<seed> without <seed-addr>", cfgWithRest(seedList(seed(kOtherHIT, ""))), "nA(! seedAddrQs.empty())",
         "<seed-addr> missing w/i <seed>.\n"},
        {"a seed HIT twice", cfgWithRest(seedList(seed(kOtherHIT, udp) + seed(kOtherHIT, udp))), "nA(insertedOk)",
         "duplicated Seed HIT entry : " + kOtherHIT + "\n"},
        {"two <as-dhcpd>", cfgWithRest("<as-dhcpd>a</as-dhcpd><as-dhcpd>b</as-dhcpd>"), "nA(numTags==1)",
         "duplicated/missing <as-dhcpd> (2)\n"},
        {"<as-dhcpd> without text", cfgWithRest("<as-dhcpd/>"), "nA(! strDhcpdCfgFname.empty())",
         "missing <as-dhcpd> text of dhcpd config filename"},
        // Texts that are not numbers or addresses of their fields.
        {"mgmt-port -1", cfgText(" mgmt-port=\"-1\"", "", "", key, ""), "nA(isNumber)",
         "illegal number for mgmt-port: '-1'.\n"},
        {"mbus-port 70000", cfgText(" mbus-port=\"70000\"", "", "", key, ""), "nA(isNumber)",
         "illegal number for mbus-port: '70000'.\n"},
        {"initR1GCount text", cfgWithRest("<hip-param initR1GCount=\"0x10\"/>"), "nA(isNumber)",
         "illegal number for 'initR1GCount': '0x10'.\n"},
        {"mtu text", cfgText("", " mtu=\"1500b\"", "", key, ""), "nA(isNumber)",
         "illegal number for 'mtu': '1500b'.\n"},
        {"bits beyond int", cfgText("", "", " bits=\"99999999999\"", "", ""), "nA(isNumber)",
         "illegal number for 'bits': '99999999999'.\n"},
        {"vip not dotted", cfgText("", " ip=\"198.51.100/24\"", "", key, ""), "nA(isAddress)",
         "illegal IPv4 address in 'ip': '198.51.100'.\n"},
        {"udp port bound text", cfgWithRest("<pif-list def-udp-port-max=\"\"/>"), "nA(isNumber)",
         "illegal number for def-udp-port-max: ''.\n"},
        {"seed ip not an address", cfgWithRest(seedList(seed(kOtherHIT, seedAddr("tcp", "seed.example", "4000")))),
         "nA(isAddress)", "illegal IPv4 address in <ip>: 'seed.example'.\n"},
        // The host-certificate settings.
        {"host-cert-check maybe", cfgText(" host-cert-check=\"maybe\"", "", "", key, ""),
         "nA(sameWord(pCheck, \"yes\"))", "illegal 'host-cert-check' value: 'maybe' (yes or no).\n"},
        {"host-cert-check empty", cfgText(" host-cert-check=\"\"", "", "", key, ""),
         "nA(sameWord(pCheck, \"yes\"))", "illegal 'host-cert-check' value: '' (yes or no).\n"},
        {"empty mycert-file", cfgText("", "", " mycert-file=\"\"", key, ""), "nA(! certFile.empty())",
         "empty 'mycert-file' attribute in <mid>.\n"},
        {"two <network-id>", cfgWithRest("<network-id>a</network-id><network-id>b</network-id>"),
         "nA(numTags==1)", "duplicated <network-id> (2).\n"},
        {"<network-id> without text", cfgWithRest("<network-id/>"), "nA(pKey!=0)",
         "public key text missing in <network-id>.\n"},
        {"<network-id> that is no key", cfgWithRest("<network-id>bm90IGEga2V5</network-id>"), "nA(qNetHI!=0)",
         "unreadable public key in <network-id>.\n"},
        {"<network-id> with another HIT",
         cfgWithRest("<network-id HIT=\"" + kOtherHIT + "\">" + StoredKey::netPubKeyText + "</network-id>"),
         "nA((*qHIT)==*(qNetHI->refHITPtr()))", "mismatched 'HIT' attribute with <network-id> key.\n"},
    };
}

}  // namespace

// Each row is written to disk, read once and must fail three ways together: the exception carries
// condition and message, the log has the same text, and no configuration stays behind.
TEST(JprConfigReader, EveryRefusalHasItsConditionAndMessageAndLeavesNoConfiguration) {
    for (const Refusal& c : refusals()) {
        // Names the row in a failure report. The checks below are EXPECT, so a bad row does not
        // stop the rows after it.
        SCOPED_TRACE(c.name);
        // The configuration is shared by the whole process and a second initialize() on top of a
        // live one is refused with another text, so every row starts under its own CleanConfig.
        CleanConfig clean;
        std::string dir;
        // The directory is known once the file is written, and it is needed twice: for the paths
        // in the message and for placing k.xml. With k.xml there, the row naming it cannot be
        // refused for a missing file.
        const std::string path = writeCfg(c.text, &dir);
        // An empty <mykey> in the named key file is refused as unreadable.
        writeText(dir + "/k.xml", "<mykey/>");
        // A copy, because the row is const and its placeholder is about to be replaced.
        std::string message = c.message;
        // Puts the real directory in place of each "$DIR", 4 being the length of that word. "file
        // '$DIR/none.xml' does not exist" becomes "file '<dir>/none.xml' does not exist". The
        // search restarts from the front, so the loop ends as long as the directory itself does
        // not contain "$DIR".
        for (std::size_t p = message.find("$DIR"); p != std::string::npos; p = message.find("$DIR"))
            message.replace(p, 4, dir);
        // Has to exist before the call, or the logged refusal would be missed.
        JprLogCapture log;
        // A call that throws nothing gives "(no exception)", which holds no condition text, so a
        // file accepted by mistake fails the next check too.
        const std::string thrown = thrownText([&] { JprConfig::initialize(path, c.passphrase); });
        // Searched for rather than compared whole, so the exception may carry more text around the
        // condition and message.
        EXPECT_NE(thrown.find(invariantText(c.condition, message)), std::string::npos) << thrown;
        EXPECT_TRUE(log.contains(invariantText(c.condition, message)));
        // A refusal halfway through the file must not leave the values read so far in force.
        EXPECT_FALSE(JprConfig::isInitialized());
        // The passphrase opens the key only; it is never written anywhere.
        EXPECT_FALSE(log.contains(c.passphrase));
    }
}

// A netmask out of range is the user's mistake: the error names the setting
// and what is wrong with it, not a condition of the code.
TEST(JprConfigReader, AVifNetmaskOutOfRangeNamesTheSetting) {
    const std::string key = myKey();
    // 0 and 33 lie just outside 1 to 32. "00" is zero again in two digits, which shows that the
    // number is judged and not its spelling.
    for (const char* ip : {"10.77.0.5/0", "198.51.100.2/33", "198.51.100.2/00"}) {
        SCOPED_TRACE(ip);
        CleanConfig clean;
        JprLogCapture log;
        const std::string path = writeCfg(cfgText("", std::string(" ip=\"") + ip + "\"", "", key, ""));
        const std::string thrown = thrownText([&] { JprConfig::initialize(path, kPassphrase); });
        std::string ipText = ip;
        const std::string bits = std::to_string(std::stoi(ipText.substr(ipText.find('/') + 1)));
        const std::string message =
            "setting 'ip' of <vif>: the netmask /" + bits + " of '" + ipText + "' is not 1 to 32";
        // Compared whole, unlike the refusals above: this text has no condition or other wrapping
        // around it.
        EXPECT_EQ(thrown, message);
        // Follows from the equality above, but says outright which form of error must not come
        // back.
        EXPECT_EQ(thrown.find("Invariant"), std::string::npos) << thrown;
        EXPECT_TRUE(log.contains(message));
        EXPECT_FALSE(JprConfig::isInitialized());
    }
}

// The same checks as for an inline <mykey>, reached through 'mykey-file'. An empty key text fails
// the same condition in both places, but here the message names the file instead of saying that
// the text is missing in <mid>.
TEST(JprConfigReader, KeyFileRefusals) {
    struct Case {
        const char* name;
        std::string keyFile;  // written as $DIR/key.xml
        std::string condition;
        std::string message;  // "$DIR" is the file's directory
    };
    // The first key file is well formed and has the right top element, so it gets past the parser
    // and is refused for its empty text. The second holds a usable key whose HIT attribute names
    // another one.
    const Case cases[] = {
        {"no text", "<mykey name=\"x\"/>", "nA(! strPrivKey.empty())", "unable to read file $DIR/key.xml."},
        {"HIT of another key", myKey("HIT=\"" + kOtherHIT + "\""),
         "nA((qMyHIT==0 || (*qMyHIT)==*(qMyHI->refHITPtr())))", "mismatched 'HIT' attribute with <mykey> text.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanConfig clean;
        std::string dir;
        // The attribute is a bare file name, so the reader has to look beside midcfg.xml and not
        // in the working directory.
        const std::string path = writeCfg(cfgText("", "", " mykey-file=\"key.xml\"", "", ""), &dir);
        // Written after the configuration, because its directory is known from then on, but before
        // initialize(), which would otherwise report a missing file.
        writeText(dir + "/key.xml", c.keyFile);
        std::string message = c.message;
        // One replacement is enough, as a message here has at most one "$DIR". The test before it
        // matters: replace() at npos would throw out_of_range for the row without the word.
        if (message.find("$DIR") != std::string::npos) message.replace(message.find("$DIR"), 4, dir);
        const std::string thrown = thrownText([&] { JprConfig::initialize(path, kPassphrase); });
        EXPECT_NE(thrown.find(invariantText(c.condition, message)), std::string::npos) << thrown;
        EXPECT_FALSE(JprConfig::isInitialized());
    }
}

// Errors from the XML parser take another form than the refusals: a JpcException that names the
// file, the position and the expected top element, with no condition text.
TEST(JprConfigReader, FilesThatCannotBeParsedFailTheCallWithTheKitsMessage) {
    struct Case {
        const char* name;
        std::string cfg;      // null text: no midcfg.xml at all
        std::string keyFile;  // written as $DIR/key.xml when not empty
        // Fragments that must all occur in the message, in no fixed order. Some stop after the
        // line number, which leaves the column open.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"missing file", "", "", {"midcfg.xml' (line 0, column 0)", "(expected top element <jprcfg>)"}},
        {"not well formed", "<jprcfg>\n<vif-list>\n</jprcfg>\n", "", {"midcfg.xml' (line 3,", "<jprcfg>"}},
        {"wrong top element", "<foo/>", "", {"midcfg.xml' (line 1,", "the first element is <foo>", "<jprcfg>"}},
        {"key file with another top element", cfgText("", "", " mykey-file=\"key.xml\"", "", ""), "<key>abc</key>",
         {"key.xml' (line 1,", "the first element is <key>", "(expected top element <mykey>)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanConfig clean;
        std::string dir;
        std::string path;
        // An empty text stands for no file at all, so a fresh directory is made and the path
        // points at a file that nobody wrote.
        if (c.cfg.empty()) {
            dir = testsupport::JprTestDir::fresh("cfg");
            path = dir + "/midcfg.xml";
        } else {
            path = writeCfg(c.cfg, &dir);
        }
        // Just the last row has a key file. Its configuration is good, so the reading gets as far
        // as the key file and the error must name key.xml.
        if (!c.keyFile.empty()) writeText(dir + "/key.xml", c.keyFile);
        JprLogCapture log;
        std::string thrown;
        // The handler is written out here to pin the type: an exception that is not a JpcException
        // escapes and fails the test.
        try {
            JprConfig::initialize(path, kPassphrase);
            // Reached when nothing was thrown. The text cannot start with "XML error", so the next
            // check fails and prints it.
            thrown = "(no exception)";
        } catch (const JpcException& e) {
            thrown = e.what();
        }
        // rfind() with position 0 can match at the front alone, so this checks that the message
        // starts with the error and the directory.
        EXPECT_EQ(thrown.rfind("XML error in file '" + dir + "/", 0), 0u) << thrown;
        for (const std::string& part : c.expected) EXPECT_NE(thrown.find(part), std::string::npos) << thrown;
        // The log must hold the whole exception text, not just the fragments.
        EXPECT_TRUE(log.contains(thrown));
        EXPECT_FALSE(JprConfig::isInitialized());
    }
}

// Two faults are reported by the return value -1 and a log line instead of an exception. One
// CleanConfig serves all three calls, so a -1 must also leave nothing that would get the next call
// refused as a second one.
TEST(JprConfigReader, MissingVifListOrZeroR1CountGiveMinusOne) {
    CleanConfig clean;
    {
        // The block ends this capture before the next one starts, so each looks at its own call.
        JprLogCapture log;
        EXPECT_EQ(JprConfig::initialize(writeCfg("<jprcfg><pif-list/></jprcfg>"), kPassphrase), -1);
        EXPECT_TRUE(log.contains("no <vif-list> found.\n"));
        EXPECT_FALSE(JprConfig::isInitialized());
    }
    {
        JprLogCapture log;
        // Zero is a proper number, so it passes the number check that stops "0x10" and fails
        // later. The message gives the parsed value in hex and then the text as written: 0x0
        // ('0').
        EXPECT_EQ(JprConfig::initialize(writeCfg(cfgWithRest("<hip-param initR1GCount=\"0\"/>")), kPassphrase), -1);
        EXPECT_TRUE(log.contains("illegal 'initR1GCount' format: 0x0 ('0').\n"));
        EXPECT_FALSE(JprConfig::isInitialized());
    }
    // The count is checked before the <vif-list>.
    JprLogCapture log;
    // This file has both faults, a zero count and no <vif-list>. Getting the count's message
    // without the other one proves the order. The spelling "00" shows up again in the quoted part.
    EXPECT_EQ(JprConfig::initialize(writeCfg("<jprcfg><hip-param initR1GCount=\"00\"/></jprcfg>"), kPassphrase), -1);
    EXPECT_TRUE(log.contains("illegal 'initR1GCount' format: 0x0 ('00').\n"));
    EXPECT_FALSE(log.contains("no <vif-list> found."));
}

// The accepted side of the limits in the refusal table, so that a limit moved by one in either
// direction fails one of the two tests.
TEST(JprConfigReader, BoundariesAndKeywordsThatAreAccepted) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string key = myKey();
    // 1025, 55 and 1999 are the nearest accepted neighbours of the refused 1024, 54 and 2000.
    // 18446744073709551615 is 2^64-1, the largest unsigned 64-bit number. The <vif-list> inside
    // <extra> is not counted as a second one, though the same element directly under the top is
    // refused as a duplicate.
    const Case cases[] = {
        {"mgmt-port 1025 and mbus-port 1025", cfgText(" mgmt-port=\"1025\" mbus-port=\"1025\"", "", "", key, "")},
        {"mgmt-port 65535", cfgText(" mgmt-port=\"65535\"", "", "", key, "")},
        {"top element in capitals",
         "<JPRCFG><VIF-LIST><VIF><MID ROLE=\"SERVER\">" + key + "</MID></VIF></VIF-LIST></JPRCFG>"},
        {"mtu 55", cfgText("", " mtu=\"55\"", "", key, "")},
        {"mtu 1999", cfgText("", " mtu=\"1999\"", "", key, "")},
        {"ip /1", cfgText("", " ip=\"198.51.100.2/1\"", "", key, "")},
        {"ip /32", cfgText("", " ip=\"198.51.100.2/32\"", "", key, "")},
        {"role client", cfgText("", "", " role=\"Client\"", key, "")},
        {"matching HIT attribute", cfgText("", "", "", myKey("hit=\"" + StoredKey::hitText + "\""), "")},
        {"seed port 21 and 65535",
         cfgWithRest(seedList(seed(kOtherHIT, seedAddr("UDP", "198.51.100.1", "21") +
                                                  seedAddr("Tcp", "198.51.100.1", "65535"))))},
        {"unknown elements are ignored", cfgWithRest("<extra a=\"1\"><vif-list/></extra>")},
        {"initR1GCount at its maximum", cfgWithRest("<hip-param initR1GCount=\"18446744073709551615\"/>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanConfig clean;
        const std::string path = writeCfg(c.text);
        // Two checks in one line: the inner one wants 0, the outer one wants no exception. Without
        // the inner one a return of -1 would pass as "(no exception)".
        EXPECT_EQ(thrownText([&] { EXPECT_EQ(JprConfig::initialize(path, kPassphrase), 0); }), "(no exception)");
        EXPECT_TRUE(JprConfig::isInitialized());
    }
}

// With neither <mykey> nor 'mykey-file' the reader makes a new key pair. The HIT then differs from
// run to run, so the checks look at size, algorithm, role and name.
TEST(JprConfigReader, GeneratedIdentities) {
    struct Case {
        const char* name;
        std::string midAttrs;
        // The 'bits' value divided by 8: 512 gives 64, 768 gives 96 and 1024 gives 128.
        std::uint32_t keyBytes;
        SigAlgorithmType alg;
        // The role as carried by the HIT: 1 for client, 3 for server. The DSA row gives no role
        // and expects 2.
        std::uint8_t role;
    };
    // The 512-bit row passes because it names no algorithm. The same size with alg="rsa" is
    // refused for being below 768, though both end up as RSA.
    const Case cases[] = {
        {"no alg, 512 bits: RSA without the RSA minimum", " bits=\"512\" role=\"client\"", 64, ALG_RSA, 1},
        {"RSA 768 bits", " alg=\"RSA\" bits=\"768\" role=\"server\"", 96, ALG_RSA, 3},
        {"DSA 1024 bits", " alg=\"dsa\" bits=\"1024\"", 128, ALG_DSA, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanConfig clean;
        JprLogCapture log;
        // ASSERT leaves the whole test, so after a failure here the remaining rows are not run.
        // The lines below need a loaded configuration.
        ASSERT_EQ(JprConfig::initialize(writeCfg(cfgText("", "", c.midAttrs, "", "")), kPassphrase), 0);
        const auto qHI = JprConfig::getMyHostID();
        ASSERT_TRUE(qHI);
        EXPECT_EQ(qHI->getKeyLength(), c.keyBytes);
        EXPECT_EQ(qHI->getAlgorithm(), c.alg);
        // Read back from the HIT itself, which proves that the role went into the generated
        // identity and was not merely noted beside it.
        EXPECT_EQ(JipHostID::getRoleType4HIT(*qHI->refHITPtr()), c.role);
        // No element in these files gives a name, so the reader's own default appears.
        EXPECT_EQ(qHI->domainIdStr(), "localMID0.local");
        EXPECT_FALSE(log.contains(kPassphrase));
    }
}

// One file that sets nearly everything, with values picked so that a mix-up shows: three different
// names, seeds and buddies in reverse HIT order, two <seed-srv> and two <jdb-kache>.
TEST(JprConfigReader, ValuesOfAFullFile) {
    CleanConfig clean;
    std::string dir;
    const std::string text =
        cfgText(" mgmt-port=\"9000\" mbus-port=\"9001\"", " ip=\"203.0.113.5/24\" mtu=\"1400\" name=\"qbx0\"",
                " name=\"from-mid\"", myKey("name=\"from-mykey\" HIT=\"" + StoredKey::hitText + "\""),
                "  <hip-param initR1GCount=\"42\"/>\n"
                "  <pif-list def-udp-port-min=\"40000\" def-udp-port-max=\"40010\" def-tcp-port-min=\"41000\""
                " def-tcp-port-max=\"41001\" never-behind-nat=\"Yes\"/>\n" +
                    seedList("<seed-srv>a.example</seed-srv><seed-srv>b.example</seed-srv>" +
                             seed(kOtherHIT2, seedAddr("tcp", "198.51.100.3", "443")) +
                             seed(kOtherHIT, seedAddr("udp", "198.51.100.2", "5000") +
                                                 seedAddr("TCP", "198.51.100.1", "5001"))) +
                    "  <as-dhcpd>dhcpd.conf</as-dhcpd>\n  <jdb-kache path=\"cache\"/>\n  <jdb-kache path=\"/x\"/>\n",
                "<buddy-list><buddy>" + kOtherHIT2 + "</buddy><buddy>" + kOtherHIT + "</buddy></buddy-list>");
    const std::string path = writeCfg(text, &dir);
    JprLogCapture log;
    ASSERT_EQ(JprConfig::initialize(path, kPassphrase), 0);

    // Four different numbers, so a swap of minimum and maximum or of UDP and TCP cannot go
    // unnoticed.
    EXPECT_EQ(JprConfig::getUdpPortMin(), 40000);
    EXPECT_EQ(JprConfig::getUdpPortMax(), 40010);
    EXPECT_EQ(JprConfig::getTcpPortMin(), 41000);
    EXPECT_EQ(JprConfig::getTcpPortMax(), 41001);
    EXPECT_TRUE(JprConfig::isNotBehindNATs());
    // Kept as written, while the cache path below is joined to the file's directory.
    EXPECT_EQ(JprConfig::getAsDhcpdFname(), "dhcpd.conf");
    EXPECT_EQ(JprConfig::getJdbKachePath(), dir + "/cache");  // the first <jdb-kache>, relative to the file
    // The file has no 'host-cert-check', and the check is on by default.
    EXPECT_TRUE(JprConfig::hasJCertCheck());

    // The second <seed-srv> is not an error: it is dropped with a log line, and the first one
    // stays in force.
    EXPECT_EQ(JprConfig::getSeedDomainBaseStr(), "a.example");
    EXPECT_TRUE(log.contains("only the first <seed-srv> is used for DomainBase: b.example"));
    const auto seeds = JprConfig::getSeedStaticAddrs();
    // ASSERT, because begin() and rbegin() are dereferenced below and an empty result must stop
    // the test here.
    ASSERT_EQ(seeds.size(), 2u);
    // Ordered by HIT; each seed's addresses in file order.
    EXPECT_EQ(to_string(*seeds.begin()->first), kOtherHIT);
    ASSERT_EQ(seeds.begin()->second.size(), 2u);
    EXPECT_EQ(seeds.begin()->second.front()->type(), kJioTypeUdp);
    // The file gives .2 before .1, so a list sorted by address would have .1 in front and fail
    // here.
    EXPECT_EQ(seeds.begin()->second.front()->getAddress().to_string(), "198.51.100.2");
    EXPECT_EQ(seeds.begin()->second.front()->getPort(), 5000);
    EXPECT_EQ(seeds.begin()->second.back()->type(), kJioTypeTcp);
    EXPECT_EQ(seeds.begin()->second.back()->getPort(), 5001);
    EXPECT_EQ(to_string(*seeds.rbegin()->first), kOtherHIT2);

    // Held in a local, because the reference taken from front() below has to outlive this
    // statement.
    const auto mids = JprConfig::getMidInfos();
    ASSERT_EQ(mids.size(), 1u);
    const auto& mid = mids.front();
    ASSERT_TRUE(mid.qMyHI);
    EXPECT_EQ(to_string(*mid.qMyHI->refHITPtr()), StoredKey::hitText);
    // Both <mid> and <mykey> carry a name, and the one on <mykey> wins. The name on <vif> is a
    // separate setting and comes back as the interface name below.
    EXPECT_EQ(mid.qMyHI->domainIdStr(), "from-mykey");
    EXPECT_EQ(mid.vifConfig.getName(), "qbx0");
    EXPECT_EQ(mid.vifConfig.getVIP().to_string(), "203.0.113.5");
    EXPECT_EQ(mid.vifConfig.getPrefixLength(), 24);
    EXPECT_EQ(mid.vifConfig.getMTU(), 1400);
    // The file has no setting for the MAC address; it is computed from the HIT, so the same
    // identity gives the same address.
    EXPECT_EQ(mid.vifConfig.getMacAddr(), JviConfig::hit2Mac(mid.qMyHI->refHITPtr()));
    ASSERT_EQ(mid.buddyHITs.size(), 2u);
    // Dereferenced twice, once for the iterator and once for the stored pointer. The file names
    // kOtherHIT2 first, so this also shows the ordering by HIT.
    EXPECT_EQ(to_string(**mid.buddyHITs.begin()), kOtherHIT);
    EXPECT_EQ(to_string(**mid.buddyHITs.rbegin()), kOtherHIT2);

    // The identity is reachable by three ways, from the mid, as the host's own and in the list.
    // They must lead to one and the same object.
    EXPECT_EQ(JprConfig::getMyHostID(), mid.qMyHI);
    EXPECT_EQ(*JprConfig::getMyHIT(), *mid.qMyHI->refHITPtr());
    ASSERT_EQ(JprConfig::getMyHIQList().size(), 1u);
    EXPECT_EQ(JprConfig::getMyHIQList().front(), mid.qMyHI);
}

TEST(JprConfigReader, HostCertificateSettings) {
    // Checked unless the domain says "no", in any letter case.
    const std::pair<const char*, bool> cases[] = {{nullptr, true}, {"yes", true}, {"YES", true}, {"no", false},
                                                  {"No", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first ? c.first : "(absent)");
        CleanConfig clean;
        // Null leaves the attribute out altogether. An empty value would not do for that, since
        // host-cert-check="" is refused.
        const std::string top = c.first ? std::string(" host-cert-check=\"") + c.first + "\"" : std::string();
        ASSERT_EQ(JprConfig::initialize(writeCfg(cfgText(top, "", "", myKey(), "")), kPassphrase), 0);
        EXPECT_EQ(JprConfig::hasJCertCheck(), c.second);
        // Without <network-id> there is no network identity, and that is a normal state: callers
        // get an empty pointer and have to test it.
        EXPECT_FALSE(JprConfig::getNetworkHI());
        // Without 'mycert-file' the name is empty, which is why an attribute that is present but
        // empty is refused.
        EXPECT_EQ(JprConfig::getMyHostID()->getJCertFname(), "");
    }

    // The network identity from its key text (its HIT attribute, when given,
    // must be that key's), and the certificate file beside the configuration.
    CleanConfig clean;
    std::string dir;
    // The named certificate file is never created here, and the reading still succeeds: the reader
    // settles its path without requiring the file.
    const std::string path = writeCfg(
        cfgText("", "", " mycert-file=\"mycert.xml\"", myKey(),
                "<network-id name=\"net.example\" HIT=\"" + StoredKey::netHitText + "\">" + StoredKey::netPubKeyText +
                    "</network-id>"),
        &dir);
    ASSERT_EQ(JprConfig::initialize(path, kPassphrase), 0);
    const JipHostID::ConstPtr net = JprConfig::getNetworkHI();
    // ASSERT, since the pointer is dereferenced in the lines below.
    ASSERT_TRUE(net);
    EXPECT_EQ(to_string(*net->refHITPtr()), StoredKey::netHitText);
    EXPECT_EQ(net->domainIdStr(), "net.example");
    // A relative name is joined to the directory of the configuration file.
    EXPECT_EQ(JprConfig::getMyHostID()->getJCertFname(), dir + "/mycert.xml");
    // Needed before the next initialize(), which would otherwise be refused as a second call.
    JprConfig::cleanup();
    // The same setting with an absolute path, which must come back unchanged, and a <network-id>
    // with neither HIT nor name, which are both optional.
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgText("", "", " mycert-file=\"/var/lib/q/c.xml\"", myKey(),
                                                     "<network-id>" + StoredKey::netPubKeyText + "</network-id>")),
                                    kPassphrase),
              0);
    EXPECT_EQ(JprConfig::getMyHostID()->getJCertFname(), "/var/lib/q/c.xml");
    ASSERT_TRUE(JprConfig::getNetworkHI());
    // The name used when the element has no 'name' attribute.
    EXPECT_EQ(JprConfig::getNetworkHI()->domainIdStr(), "network-id");
}

// The file has a key and a bare <vif> and little else. What is missing is logged and filled with a
// default, and the call still returns 0.
TEST(JprConfigReader, DefaultsOfAMinimalFile) {
    CleanConfig clean;
    JprLogCapture log;
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgWithRest("")), kPassphrase), 0);
    EXPECT_TRUE(log.contains("NO 'ip' attribute in <vif>; use DHCP to find VIP.\n"));
    EXPECT_TRUE(log.contains("no <pif-list> found.\n"));
    EXPECT_TRUE(log.contains("no <seed-list> found.\n"));
    // Copied out of the list, so it stays valid after the statement whatever kind of value
    // getMidInfos() returns.
    const auto mid = JprConfig::getMidInfos().front();
    EXPECT_EQ(mid.qMyHI->domainIdStr(), "localMID0.local");
    EXPECT_EQ(mid.vifConfig.getVIP().to_string(), "0.0.0.0");
    EXPECT_EQ(mid.vifConfig.getPrefixLength(), 32);
    EXPECT_EQ(mid.vifConfig.getMTU(), 1500);
    EXPECT_EQ(mid.vifConfig.getName(), "");
    EXPECT_TRUE(mid.buddyHITs.empty());
    // Without a <pif-list> the port bounds are 0 and 0. initDefault() differs here and sets 1025
    // to 65535 for UDP.
    EXPECT_EQ(JprConfig::getUdpPortMin(), 0);
    EXPECT_EQ(JprConfig::getUdpPortMax(), 0);
    EXPECT_EQ(JprConfig::getTcpPortMin(), 0);
    EXPECT_EQ(JprConfig::getTcpPortMax(), 0);
    EXPECT_FALSE(JprConfig::isNotBehindNATs());
    EXPECT_EQ(JprConfig::getSeedDomainBaseStr(), "");
    EXPECT_TRUE(JprConfig::getSeedStaticAddrs().empty());
    EXPECT_EQ(JprConfig::getAsDhcpdFname(), "");
    EXPECT_EQ(JprConfig::getJdbKachePath(), "/tmp/jdbkache");
    EXPECT_TRUE(JprConfig::getMyVIPs().empty());
}

// Anything other than "yes" quietly means false, even "true" or an empty value. 'host-cert-check'
// is stricter and refuses words it does not know.
TEST(JprConfigReader, NeverBehindNATIsOnlyYes) {
    const std::pair<const char*, bool> cases[] = {{"yes", true}, {"YES", true}, {"true", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CleanConfig clean;
        // The attribute is spelled with NAT in capitals here and in small letters in the full
        // file; both must be found.
        ASSERT_EQ(JprConfig::initialize(
                      writeCfg(cfgWithRest(std::string("<pif-list never-behind-NAT=\"") + c.first + "\"/>")),
                      kPassphrase),
                  0);
        EXPECT_EQ(JprConfig::isNotBehindNATs(), c.second);
    }
}

TEST(JprConfigReader, KeyFileAndKachePaths) {
    CleanConfig clean;
    std::string dir;
    // The relative key path has a directory part, and <mid> has a name of its own that the key
    // file does not give.
    const std::string path =
        writeCfg(cfgText("", "", " mykey-file=\"sub/key.xml\" name=\"from-mid\"", "",
                         "<jdb-kache path=\"/var/cache/x\"/>"),
                 &dir);
    // The directory is made after writeCfg(), which supplies dir, and before the key file, which
    // could not be written without it.
    boost::filesystem::create_directories(dir + "/sub");
    // Stands for a key file edited by hand: an XML declaration, a tag in mixed case and line
    // breaks around the key text must not matter.
    writeText(dir + "/sub/key.xml", "<?xml version=\"1.0\"?>\n<MyKey>\n  " + StoredKey::keyText + "\n</MyKey>\n");
    JprLogCapture log;
    ASSERT_EQ(JprConfig::initialize(path, kPassphrase), 0);
    EXPECT_TRUE(log.contains("mykey is read from file '" + dir + "/sub/key.xml'"));
    EXPECT_EQ(to_string(*JprConfig::getMyHIT()), StoredKey::hitText);
    // The key file gives no name, so the one on <mid> is used.
    EXPECT_EQ(JprConfig::getMyHostID()->domainIdStr(), "from-mid");
    EXPECT_EQ(JprConfig::getJdbKachePath(), "/var/cache/x");
    // The next part reads another configuration, which is refused while this one is loaded.
    JprConfig::cleanup();

    // An absolute key file path, and the key file's own name attribute.
    const std::string keyPath = dir + "/abs-key.xml";
    // This key file carries its own name, and the <mid> that points to it has none, so the name
    // can have come from the key file alone.
    writeText(keyPath, myKey("name=\"in-key-file\""));
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgText("", "", " mykey-file=\"" + keyPath + "\"", "", "")), kPassphrase),
              0);
    EXPECT_EQ(JprConfig::getMyHostID()->domainIdStr(), "in-key-file");
}

// A kept identity counts only for a <mid> that names no key, and only once
// its file exists: before, the identity is generated as without one.
TEST(JprConfigReader, AKeptKeyFileStandsInForAMidWithoutKey) {
    std::string dir;
    // Gives role, size and name but no key. The same file is read several times below, and what
    // changes is whether a kept key file is named and exists.
    const std::string keyless = writeCfg(cfgText("", "", " role=\"client\" bits=\"512\" name=\"machine\"", "", ""), &dir);
    const std::string kept = dir + "/kept/machine-key.xml";
    std::string first;
    {
        CleanConfig clean;
        // Naming a kept file that does not exist is no error. A missing 'mykey-file', in contrast,
        // is refused.
        ASSERT_EQ(JprConfig::initialize(keyless, kPassphrase, kept), 0);  // no file yet: generated
        first = to_string(*JprConfig::getMyHIT());
        EXPECT_NE(first, StoredKey::hitText);
    }
    // Created after the first reading, since that reading had to find no file.
    boost::filesystem::create_directories(dir + "/kept");
    // The HIT attribute is compared with the key, so a kept file whose two parts do not belong
    // together would be refused here.
    writeText(kept, myKey("HIT=\"" + StoredKey::hitText + "\""));
    // Both rows expect the same HIT, because the inline key and the kept key are the same stored
    // one. What tells them apart is the name.
    struct Case {
        const char* name;
        std::string cfg;
        std::string hit;     // expected HIT; empty: a generated one (not the kept one)
        std::string domain;  // expected name
    } cases[] = {
        {"keyless mid: the kept key", keyless, StoredKey::hitText, "machine"},
        {"mid with <mykey>: its own key", writeCfg(cfgText("", "", "", myKey("name=\"inline\""), "")),
         StoredKey::hitText, "inline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanConfig clean;
        JprLogCapture log;
        // The kept file is named in both rows. In the second one the <mid> has its own <mykey>,
        // which must come first.
        ASSERT_EQ(JprConfig::initialize(c.cfg, kPassphrase, kept), 0);
        EXPECT_EQ(to_string(*JprConfig::getMyHIT()), c.hit);
        // "machine" comes from <mid>, as the kept file has no name. "inline" comes from the
        // <mykey> in the configuration, and shows that the kept file was passed over.
        EXPECT_EQ(JprConfig::getMyHostID()->domainIdStr(), c.domain);
        EXPECT_FALSE(log.contains(kPassphrase));
    }
    // Without the kept file's name the keyless mid generates again.
    CleanConfig clean;
    // The same file without the third argument. The kept key file is still on disk but must have
    // no effect.
    ASSERT_EQ(JprConfig::initialize(keyless, kPassphrase), 0);
    EXPECT_NE(to_string(*JprConfig::getMyHIT()), StoredKey::hitText);
    // A generated identity is not remembered between readings: this one differs from the stored
    // key and also from the one generated first.
    EXPECT_NE(to_string(*JprConfig::getMyHIT()), first);
    JprConfig::cleanup();
    // A kept file that is broken fails the reading with the key file's message.
    writeText(kept, "<mykey></mykey>");
    // Once the kept file exists it has to be usable. Falling back to a new key would silently
    // change the machine's identity.
    EXPECT_NE(thrownText([&] { JprConfig::initialize(keyless, kPassphrase, kept); }).find("unable to read file " + kept),
              std::string::npos);
    EXPECT_FALSE(JprConfig::isInitialized());
}

// To read another file a caller has to call cleanup() first. The two files differ in <as-dhcpd>,
// which shows whose values are in force afterwards.
TEST(JprConfigReader, SecondInitializeIsRefusedAndKeepsTheFirst) {
    CleanConfig clean;
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgWithRest("<as-dhcpd>first</as-dhcpd>")), kPassphrase), 0);
    // Kept to compare the pointer later: the refused call must not even replace the identity with
    // an equal one.
    const auto first = JprConfig::getMyHostID();
    const std::string thrown = thrownText(
        [] { JprConfig::initialize(writeCfg(cfgWithRest("<as-dhcpd>second</as-dhcpd>")), kPassphrase); });
    // The second file is good in itself, so the refusal is due to the configuration already
    // loaded.
    EXPECT_NE(thrown.find(invariantText("fA(xsqInst() == 0)", "JprConfig::initialize() is called multiple times.\n")),
              std::string::npos)
        << thrown;
    EXPECT_EQ(JprConfig::getAsDhcpdFname(), "first");
    EXPECT_EQ(JprConfig::getMyHostID(), first);
}

// Unlike initialize(), initDefault() may be called over a live configuration and takes its place
// without cleanup().
TEST(JprConfigReader, InitDefaultBuildsAndReplaces) {
    CleanConfig clean;
    // Loaded so that there is something to replace. Its <as-dhcpd> value must be gone below, which
    // shows that nothing of the file is carried over.
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgWithRest("<as-dhcpd>file</as-dhcpd>")), kPassphrase), 0);
    JprLogCapture log;
    // The arguments come back below as the seed domain, not at all, and as the role 2 in the HIT.
    // The passphrase must not reach the log.
    ASSERT_EQ(JprConfig::initDefault("first.example", "default-pass-3", 2), 0);
    const auto qFirst = JprConfig::getMyHostID();
    ASSERT_TRUE(qFirst);
    // Without the 0 that the default name has when the configuration comes from a file.
    EXPECT_EQ(qFirst->domainIdStr(), "localMID.local");
    EXPECT_EQ(qFirst->getAlgorithm(), ALG_RSA);
    // 128 bytes, that is a 1024-bit key.
    EXPECT_EQ(qFirst->getKeyLength(), 128u);
    EXPECT_EQ(JipHostID::getRoleType4HIT(*qFirst->refHITPtr()), 2);
    EXPECT_EQ(JprConfig::getSeedDomainBaseStr(), "first.example");
    EXPECT_EQ(JprConfig::getAsDhcpdFname(), "");
    // The UDP range starts at 1025 and goes up to the highest port, while the TCP bounds stay 0.
    EXPECT_EQ(JprConfig::getUdpPortMin(), 1025);
    EXPECT_EQ(JprConfig::getUdpPortMax(), 65535);
    EXPECT_EQ(JprConfig::getTcpPortMin(), 0);
    EXPECT_EQ(JprConfig::getTcpPortMax(), 0);
    EXPECT_FALSE(JprConfig::isNotBehindNATs());
    EXPECT_TRUE(JprConfig::getSeedStaticAddrs().empty());
    EXPECT_EQ(JprConfig::getJdbKachePath(), "/tmp/jdbkache");
    const auto mid = JprConfig::getMidInfos().front();
    EXPECT_EQ(mid.vifConfig.getVIP().to_string(), "0.0.0.0");
    EXPECT_EQ(mid.vifConfig.getPrefixLength(), 32);
    EXPECT_EQ(mid.vifConfig.getMTU(), 1500);
    EXPECT_EQ(mid.vifConfig.getMacAddr(), JviConfig::hit2Mac(qFirst->refHITPtr()));
    EXPECT_TRUE(mid.buddyHITs.empty());

    // A second one replaces the first silently.
    ASSERT_EQ(JprConfig::initDefault("second.example", "default-pass-3", 3), 0);
    EXPECT_EQ(JprConfig::getSeedDomainBaseStr(), "second.example");
    // A new key is made on each call, even with the same passphrase. qFirst still holds the
    // earlier identity, so its HIT can be compared.
    EXPECT_NE(*JprConfig::getMyHIT(), *qFirst->refHITPtr());
    EXPECT_EQ(JipHostID::getRoleType4HIT(*JprConfig::getMyHIT()), 3);
    EXPECT_FALSE(log.contains("default-pass-3"));
}

TEST(JprConfigReader, CleanupDropsTheConfigurationAndTheIdentityIndexes) {
    CleanConfig clean;
    ASSERT_EQ(JprConfig::initialize(writeCfg(cfgWithRest("")), kPassphrase), 0);
    // Holding the identity keeps it alive past cleanup(). When the lookups fail later, it is
    // because the indexes dropped it and not because the object was gone.
    const auto qHI = JprConfig::getMyHostID();
    // Both indexes must know the HIT beforehand, or the negative checks after cleanup() would
    // prove nothing.
    ASSERT_TRUE(JipMyHostID::find(qHI->refHITPtr()));
    ASSERT_TRUE(JipHostID::lookup(qHI->refHITPtr()));
    JprConfig::cleanup();
    EXPECT_FALSE(JprConfig::isInitialized());
    EXPECT_FALSE(JipMyHostID::find(qHI->refHITPtr()));
    EXPECT_FALSE(JipHostID::lookup(qHI->refHITPtr()));
    // The identity handed out before stays usable.
    EXPECT_EQ(to_string(*qHI->refHITPtr()), StoredKey::hitText);
    // A new configuration can be read after it.
    EXPECT_EQ(JprConfig::initialize(writeCfg(cfgWithRest("")), kPassphrase), 0);
}

// The call reports success and logs that it keeps nothing. It needs no loaded configuration, as
// none is read here.
TEST(JprConfigReader, PersistEpochKeepsNothing) {
    CleanConfig clean;
    // A fresh directory, so that a file left by an earlier run cannot spoil the check that none
    // exists.
    const std::string path = testsupport::JprTestDir::fresh("epoch") + "/midepoch";
    JprLogCapture log;
    EXPECT_EQ(JprConfig::persistEpoch(path), 0);
    EXPECT_TRUE(log.contains("no epoch persistence."));
    EXPECT_FALSE(boost::filesystem::exists(path));
}
