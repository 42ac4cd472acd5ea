// Record classes: construction and the text form used in the log lines.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "JnsRecord.h"

using namespace jelvan;

TEST(JnsRecord, TextFormsOfEveryClass) {
    const std::uint8_t v4[4] = {198, 51, 100, 7};
    // The initializer sets the first four bytes and the language zeroes the other twelve. With the
    // last byte set to 1 the address reads 2001:db8::1, so the run of zeros has to be shortened in
    // the text.
    std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 1;
    struct Case {
        JnsRecordBase::Ptr rec;
        std::string text;
    } cases[] = {
        {JnsRecordA::create("s1.seeds.test", v4, 60), "s1.seeds.test Type:1 ttl:60 IPv4Addr:198.51.100.7"},
        {JnsRecordA::create("q.test", nullptr, 0), "q.test Type:1 ttl:0 IPv4Addr:(null)"},
        {JnsRecordA6::create("six.test", v6, 5), "six.test Type:28 ttl:5 IPv6Addr:2001:db8::1"},
        {JnsRecordA6::create("six.test", nullptr, 5), "six.test Type:28 ttl:5 IPv6Addr:(null)"},
        {JnsRecordNS::create("test", "ns1.test", 7), "test Type:2 ttl:7 NS Name:ns1.test"},
        {JnsRecordCNAME::create("pip00.b", "s1.b", 7), "pip00.b Type:5 ttl:7 CanonName:s1.b"},
        {JnsRecordPTR::create("7.100.51.198.in-addr.arpa", "h.test", 1),
         "7.100.51.198.in-addr.arpa Type:12 ttl:1 HostName:h.test"},
        {JnsRecordTXT::create("t.test", "hello", 2), "t.test Type:16 ttl:2 TXT:hello"},
        {JnsRecordMX::create("m.test", 5, "mx.test", 3), "m.test Type:15 ttl:3 Pref:  5 MX Name:mx.test"},
        {JnsRecordMX::create("m.test", 1234, "mx.test", 3), "m.test Type:15 ttl:3 Pref:1234 MX Name:mx.test"},
        {JnsRecordSRV::create("_x._udp.test", "t.test", 5060, 10, 20, 4),
         "_x._udp.test Type:33 ttl:4 Pri/Wt/Port:10/20/5060 TargetName:t.test"},
        {JnsRecordKEY::create("k.test", 256, 3, 5, "KEY", 9),
         "k.test Type:25 ttl:9 Flags=256, Protocol=3, Algorithm=5.\nKey : 'KEY'.\n"},
    };
    // Both ways to the text are held to the same string, so a change made to only one of them
    // fails here.
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(*c.rec), c.text);
        std::ostringstream os;
        os << *c.rec;
        EXPECT_EQ(os.str(), c.text);
    }
}

TEST(JnsRecord, TextFormRestoresTheStreamsFormat) {
    std::ostringstream os;
    // Hex and the fill character stay set on a stream until changed, unlike a width, so both are
    // still in force when the record is written.
    os << std::hex << std::setfill('*');
    // Under the caller's hex a ttl of 30 would read 1e, and under the caller's fill the preference
    // would read **5. The record must print 30 and pad with blanks regardless.
    os << *JnsRecordMX::create("m.test", 5, "mx.test", 30);
    // 255 as ff and 1 as ***1 show that the caller's base and fill are back after the record.
    os << ' ' << 255 << ' ' << std::setw(4) << 1;
    EXPECT_EQ(os.str(), "m.test Type:15 ttl:30 Pref:  5 MX Name:mx.test ff ***1");
}

TEST(JnsRecord, AddressBytes) {
    const std::uint8_t v4[4] = {198, 51, 100, 200};
    // The string holds the four raw address bytes in the order given: 198 is C6, 51 is 33, 100 is
    // 64 and 200 is C8.
    EXPECT_EQ(JnsRecordA::create("a", v4, 0)->getAddrInBinStr(), std::string("\xC6\x33\x64\xC8", 4));
    EXPECT_EQ(JnsRecordA::create("a", nullptr, 0)->getAddrInBinStr(), "");
    EXPECT_FALSE(JnsRecordA::create("a", nullptr, 0)->refAddrPtr());
}
