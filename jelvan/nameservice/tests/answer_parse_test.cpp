// The answer parser, fed with bytes: well-formed answers as a server sends
// them, and a table of hostile answers that must be refused or cut short
// without reading past what was received (also run under ASan/UBSan).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "JnsConstants.h"
#include "JnsResolver.h"
#include "JprDnsWire.h"
#include "JprLogCapture.h"

using namespace jelvan;
using testsupport::JprDnsWire;
using testsupport::JprLogCapture;

namespace {

// The bytes in a heap block of exactly their size, so ASan sees any over-read.
struct Exact {
    // An empty string still gets a block of one byte, so buf is a usable pointer while len stays
    // 0.
    explicit Exact(const std::string& s) : buf(new std::uint8_t[s.empty() ? 1 : s.size()]), len(s.size()) {
        std::copy(s.begin(), s.end(), buf.get());
    }
    std::unique_ptr<std::uint8_t[]> buf;
    std::size_t len;
};

// The copy in e is gone when this returns, so the records in out must own their data; the tests
// read them afterwards.
int parse(const std::string& bytes, const JnsRecordBase& q, JnsRecordBase::QList& out) {
    Exact e(bytes);
    return JnsResolver::parseAnswer(q, e.buf.get(), e.len, out);
}

// A question is a record with a null address and TTL 0. parseAnswer uses it only for its log
// lines, so it can also stand in for tests of other types.
const JnsRecordA kQA("s1.seeds.test", nullptr, 0);

}  // namespace

// The second record's owner is a pointer to the question's name, yet its text shows the full name,
// so the pointer was followed. Its own TTL of 60 also shows that fields are taken per record.
TEST(JnsAnswer, TwoARecordsAndACompressedOwner) {
    JprDnsWire m("s1.seeds.test", 1, 2);
    m.a("s1.seeds.test", 198, 51, 100, 1);
    m.pointer(JprDnsWire::kQName).rrTail(1, 4, 60).u8(198).u8(51).u8(100).u8(2);
    JnsRecordBase::QList out;
    ASSERT_EQ(parse(m.str(), kQA, out), 2);
    EXPECT_EQ(to_string(*out.front()), "s1.seeds.test Type:1 ttl:300 IPv4Addr:198.51.100.1");
    EXPECT_EQ(to_string(*out.back()), "s1.seeds.test Type:1 ttl:60 IPv4Addr:198.51.100.2");
}

TEST(JnsAnswer, LookupKeepsOnlyTheAskedTypeAndExactOwner) {
    // A CNAME answer for an asked A name: the A record carries the canonical name.
    JprDnsWire m("pip00.seeds.test", 1, 3);
    // All three records are parsed. Only the last has both the asked type and the asked owner: the
    // first is a CNAME, the second belongs to s1.seeds.test.
    m.cname("pip00.seeds.test", "s1.seeds.test").a("s1.seeds.test", 198, 51, 100, 1);
    m.a("pip00.seeds.test", 198, 51, 100, 9);
    JnsRecordBase::QList out;
    ASSERT_EQ(parse(m.str(), JnsRecordA("pip00.seeds.test", nullptr, 0), out), 3);
    auto kept = JnsResolver::filterQ(JnsRecordA("pip00.seeds.test", nullptr, 0), out);
    ASSERT_EQ(kept->size(), 1u);
    // The four raw bytes in hex: C6 33 64 09 is 198.51.100.9.
    EXPECT_EQ(std::static_pointer_cast<JnsRecordA>(kept->front())->getAddrInBinStr(), "\xC6\x33\x64\x09");
    // Another spelling of the name and a CNAME-only answer give empty lists.
    EXPECT_TRUE(JnsResolver::filterQ(JnsRecordA("PIP00.seeds.test", nullptr, 0), out)->empty());
    // expandName writes no trailing dot, so a question spelled with one matches nothing.
    EXPECT_TRUE(JnsResolver::filterQ(JnsRecordA("s1.seeds.test.", nullptr, 0), out)->empty());
    JprDnsWire onlyCname("x.test", 1, 1);
    onlyCname.cname("x.test", "y.test");
    JnsRecordBase::QList out2;
    ASSERT_EQ(parse(onlyCname.str(), JnsRecordA("x.test", nullptr, 0), out2), 1);
    // The list is empty but the pointer is not null, so it can be used directly.
    EXPECT_TRUE(JnsResolver::filterQ(JnsRecordA("x.test", nullptr, 0), out2)->empty());
}

// Six answer records, one authority and one additional are sent. Type 99 and the SOA drop out,
// which leaves 5 + 1 = 6, in message order.
TEST(JnsAnswer, EveryTypeAndTheAuthorityAndAdditionalSections) {
    JprDnsWire m("t.test", 16, 6, 1, 1);
    m.rrHead("t.test", 16, 8).u8(3).raw("abc").u8(3).raw("def");  // two strings: the first is kept
    // The lengths are spelled as fixed part plus name: 2 bytes of preference, and 9 for "mx.test"
    // (1 + 2, 1 + 4 and the closing zero).
    m.rrHead("t.test", 15, 2 + 9).u16(5).name("mx.test");
    m.rrHead("t.test", 33, 6 + 8).u16(10).u16(20).u16(5060).name("s.test");
    m.rrHead("t.test", 25, 7).u16(256).u8(3).u8(5).raw("KEY");
    // 4 + 11 + 1 = 16 address bytes. The zeros come from a counted string, because a plain literal
    // would end at the first one.
    m.rrHead("t.test", 28, 16).raw(std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01");
    m.rrHead("t.test", 99, 2).u16(0);                                   // unsupported: skipped
    // The data is no real SOA; the type alone decides that it is skipped, before any of the data
    // is read.
    m.rrHead("test", 6, 4).raw("SOA!");                                 // authority: never returned
    m.rrHead("ns1.test", 1, 4).u8(198).u8(51).u8(100).u8(53);           // additional: returned
    JprLogCapture log;
    JnsRecordBase::QList out;
    ASSERT_EQ(parse(m.str(), JnsRecordTXT("t.test", "", 0), out), 6);
    std::vector<std::string> texts;
    for (const auto& r : out) texts.push_back(to_string(*r));
    EXPECT_EQ(texts[0], "t.test Type:16 ttl:300 TXT:abc");
    EXPECT_EQ(texts[1], "t.test Type:15 ttl:300 Pref:  5 MX Name:mx.test");
    EXPECT_EQ(texts[2], "t.test Type:33 ttl:300 Pri/Wt/Port:10/20/5060 TargetName:s.test");
    EXPECT_EQ(texts[3], "t.test Type:25 ttl:300 Flags=256, Protocol=3, Algorithm=5.\nKey : 'KEY'.\n");
    EXPECT_EQ(texts[4], "t.test Type:28 ttl:300 IPv6Addr:2001:db8::1");
    EXPECT_EQ(texts[5], "ns1.test Type:1 ttl:300 IPv4Addr:198.51.100.53");
    EXPECT_TRUE(log.contains("unsupported query type : 99."));
    EXPECT_TRUE(log.contains("skip SOA record object"));
    // A skipped SOA must not be reported as a failure, since it is normal in an authority section.
    EXPECT_FALSE(log.contains("error creating JnsRecord object (NS)"));
}

TEST(JnsAnswer, EmptyAnswerWithSOAInAuthorityIsNoError) {
    JprDnsWire m("none.test", 1, 0, 1);
    m.rrHead("test", 6, 2).u16(0);
    JprLogCapture log;
    JnsRecordBase::QList out;
    // 0 means that the answer was read and held no usable record; only negative values are
    // failures.
    EXPECT_EQ(parse(m.str(), JnsRecordA("none.test", nullptr, 0), out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("skip SOA record object"));
    EXPECT_FALSE(log.contains("error creating JnsRecord object"));
}

TEST(JnsAnswer, NamesAreEscapedLikeTheResolverLibrary) {
    JprDnsWire m("e.test", 5, 1);
    m.rrHead("e.test", 5, 13).u8(6).raw(std::string("a.b\\\x01", 5) + "z").name("test");
    JnsRecordBase::QList out;
    ASSERT_EQ(parse(m.str(), JnsRecordCNAME("e.test", "", 0), out), 1);
    // Without the C++ escapes the text is a\.b\\\001z.test. The dot and backslash inside the label
    // are escaped, the dot between the labels is not.
    EXPECT_EQ(std::static_pointer_cast<JnsRecordCNAME>(out.front())->getCanonName(), "a\\.b\\\\\\001z.test");
}

// Each hostile answer: what the walk must return, how many records survive,
// and the line that says why something was dropped.
TEST(JnsAnswer, HostileAnswersAreRefusedOrCutWithoutOverRead) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::size_t records;
        const char* logged;
    };
    std::vector<Case> cases;
    // Cuts of this message test the question section. None of them may reach a record, so the
    // result is -2.
    const std::string q = JprDnsWire("s1.seeds.test", 1, 0).str();  // a header without records

    cases.push_back({"empty message", "", -2, 0, "bad format (QUESTION section). (1:s1.seeds.test)"});
    cases.push_back({"header cut", q.substr(0, 11), -2, 0, "bad format (QUESTION section)"});
    // Keeps the 12 header bytes and the first 4 of the name, so the name has no end.
    cases.push_back({"question name cut", q.substr(0, 16), -2, 0, "bad format (QUESTION section)"});
    // The name is whole, but only 3 of the 4 bytes for type and class remain.
    cases.push_back({"question type cut", q.substr(0, q.size() - 1), -2, 0, "bad format (QUESTION section)"});
    {
        JprDnsWire m("s1.seeds.test", 1, 1);
        m.a("s1.seeds.test", 198, 51, 100, 1);
        const std::string full = m.str();
        // Counted from the end, the record has 4 data bytes and 10 fixed ones. Cuts of 1 and 3
        // fall in the data, 10 in the fixed part, and 15 takes a byte off the owner name.
        for (std::size_t cut : {1u, 3u, 10u, 15u}) {
            cases.push_back({"record cut", full.substr(0, full.size() - cut), 0, 0,
                             "error creating JnsRecord object (AN). (1:s1.seeds.test)"});
        }
    }
    {
        JprDnsWire m("s1.seeds.test", 1, 2);
        // Only 4 of the claimed 400 bytes follow. The extent does not fit, so the walk stops here
        // although the header counts two records.
        m.rrHead("s1.seeds.test", 1, 400).raw("\xC6\x33\x64\x01");  // rdlength past the end
        cases.push_back({"rdlength past the end", m.str(), 0, 0, "DNS answer truncated at byte"});
    }
    {
        JprDnsWire m("s1.seeds.test", 1, 65535);  // counts far beyond the records present
        m.a("s1.seeds.test", 198, 51, 100, 1);
        cases.push_back({"oversized count", m.str(), 1, 1, ""});
    }
    // The data is as long as the record says, so only its size is wrong. The walk must step over
    // it and still return the good record behind it.
    for (std::uint16_t len : {0, 3, 5, 16}) {
        JprDnsWire m("s1.seeds.test", 1, 2);
        m.rrHead("s1.seeds.test", 1, len).raw(std::string(len, '\x07'));
        m.a("s1.seeds.test", 198, 51, 100, 2);
        cases.push_back({"A rdlength not 4", m.str(), 1, 1, "malformed DNS record skipped: type 1"});
    }
    {
        JprDnsWire m("t.test", 16, 2);
        // The string claims 9 bytes but its record holds 3 more. More bytes do follow in the
        // message, so this shows that the bound is the record and not the message.
        m.rrHead("t.test", 16, 4).u8(9).raw("abc");  // string longer than its record
        m.rrHead("t.test", 16, 0);                   // no length byte at all
        cases.push_back({"TXT string past its data", m.str(), 0, 0, "malformed DNS record skipped: type 16"});
    }
    {
        JprDnsWire m("k.test", 25, 1);
        m.rrHead("k.test", 25, 3).raw("abc");
        cases.push_back({"KEY under 4 bytes", m.str(), 0, 0, "malformed DNS record skipped: type 25"});
    }
    {
        JprDnsWire m("x.test", 28, 1);
        m.rrHead("x.test", 28, 15).raw(std::string(15, '\0'));
        cases.push_back({"AAAA under 16 bytes", m.str(), 0, 0, "malformed DNS record skipped: type 28"});
    }
    {
        JprDnsWire m("x.test", 5, 2);
        // The label claims 5 bytes and its data has only 2 left. The next record, with the whole
        // name "ab" in 4 bytes, must still come through, hence a result of 1.
        m.rrHead("x.test", 5, 3).u8(5).raw("ab");  // the name runs past its data
        m.rrHead("x.test", 5, 4).u8(2).raw("ab").u8(0);
        cases.push_back({"CNAME name past its data", m.str(), 1, 1, "unable to expand Canonical Name (for CNAME)."});
    }
    {
        JprDnsWire m("x.test", 15, 1);
        // One byte is too few for the 16-bit preference, so the name is not even tried; the log
        // line is the same for both failures.
        m.rrHead("x.test", 15, 1).u8(0);
        cases.push_back({"MX without a name", m.str(), 0, 0, "unable to expand Host Name (for MX)."});
    }
    {
        JprDnsWire m("x.test", 33, 1);
        // Priority and weight take 4 bytes, which leaves one for the 16-bit port.
        m.rrHead("x.test", 33, 5).raw("12345");
        cases.push_back({"SRV cut", m.str(), 0, 0, "unable to expand Target Name (for SRV)."});
    }
    {
        // The owner is a pointer to itself.
        JprDnsWire m("s1.seeds.test", 1, 1);
        // The pointer's target equals the start of its own name, and only a smaller offset is
        // accepted. The record's extent is still known, so it is skipped and the walk goes on.
        const auto at = static_cast<std::uint16_t>(m.size());
        m.pointer(at).rrTail(1, 4).raw("\xC6\x33\x64\x01");
        cases.push_back({"compression loop on itself", m.str(), 0, 0, "unable to expand Domain Name."});
    }
    {
        // Two pointers that lead to each other: the second record's owner
        // points at the first record's, which points forward at the second.
        JprDnsWire m("s1.seeds.test", 1, 2);
        const auto first = static_cast<std::uint16_t>(m.size());
        // The first record takes 2 bytes of pointer, 10 fixed and 4 of data, so the second starts
        // 16 further on. The first owner is refused for pointing forward; the second goes back one
        // valid step and then meets that same forward pointer.
        const auto second = static_cast<std::uint16_t>(first + 2 + 10 + 4);
        m.pointer(second).rrTail(1, 4).raw("\xC6\x33\x64\x01");
        m.pointer(first).rrTail(1, 4).raw("\xC6\x33\x64\x02");
        cases.push_back({"compression loop of two", m.str(), 0, 0, "unable to expand Domain Name."});
    }
    {
        // A label, then a pointer back to that label: an endless name.
        JprDnsWire m("s1.seeds.test", 1, 1);
        // The target lies before the pointer but not before the name, so this case fails if the
        // check compares with the pointer's position alone.
        const auto at = static_cast<std::uint16_t>(m.size());
        m.u8(1).raw("a").pointer(at).rrTail(1, 4).raw("\xC6\x33\x64\x01");
        cases.push_back({"compression loop through a label", m.str(), 0, 0, "unable to expand Domain Name."});
    }
    {
        JprDnsWire m("s1.seeds.test", 1, 1);
        // The largest offset that 14 bits can hold, far beyond this short message.
        m.pointer(0x3FFF).rrTail(1, 4).raw("\xC6\x33\x64\x01");
        cases.push_back({"pointer past the message", m.str(), 0, 0, "unable to expand Domain Name."});
    }
    {
        JprDnsWire m("s1.seeds.test", 1, 1);
        // The top bits of 0x41 are 01, neither a plain label nor a pointer. skipName already
        // refuses it, so the record has no known extent and the walk ends.
        m.u8(0x41).raw("a").u8(0).rrTail(1, 4).raw("\xC6\x33\x64\x01");
        cases.push_back({"reserved label type", m.str(), 0, 0, "error creating JnsRecord object (AN)"});
    }
    {
        // 5 labels of 63 bytes: longer than any name may be.
        JprDnsWire m("s1.seeds.test", 1, 1);
        // Each label takes 64 bytes with its length byte, so the limit is passed at the fourth, 4
        // x 64 = 256.
        for (int i = 0; i < 5; ++i) m.u8(63).raw(std::string(63, 'x'));
        m.u8(0).rrTail(1, 4).raw("\xC6\x33\x64\x01");
        cases.push_back({"name over 255 bytes", m.str(), 0, 0, "error creating JnsRecord object (AN)"});
    }
    {
        JprDnsWire m("s1.seeds.test", 1, 1);
        // The literal is split because "\x05ab" would be read as one long hex escape.
        m.raw(std::string("\x05" "ab", 3));  // a label longer than the message
        cases.push_back({"label past the end", m.str(), 0, 0, "error creating JnsRecord object (AN)"});
    }

    // Every case is parsed with the same A question, whatever type its message asks for. The trace
    // names the failing case, and the log capture is made anew so that no line from an earlier
    // case can match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JprLogCapture log;
        JnsRecordBase::QList out;
        EXPECT_EQ(parse(c.bytes, kQA, out), c.result);
        EXPECT_EQ(out.size(), c.records);
        // An empty string means that no log line is expected in particular, so the log is not
        // checked.
        if (*c.logged) { EXPECT_TRUE(log.contains(c.logged)) << log.text(); }
    }
}

TEST(JnsAnswer, NameHelpersStopAtTheEnd) {
    // The explicit size keeps the closing zero, which the string constructor would otherwise take
    // as the end of the text.
    const std::string name = std::string("\x02" "ab" "\x00", 4);
    Exact e(name);
    std::string out;
    EXPECT_EQ(JnsResolver::skipName(e.buf.get(), e.len, 0), 4);
    EXPECT_EQ(JnsResolver::expandName(e.buf.get(), e.len, 0, out), 4);
    EXPECT_EQ(out, "ab");
    // Passing one byte less hides the closing zero: the label still fits, but the name has no end
    // and both helpers must say so.
    EXPECT_EQ(JnsResolver::skipName(e.buf.get(), e.len - 1, 0), -1);
    EXPECT_EQ(JnsResolver::expandName(e.buf.get(), e.len - 1, 0, out), -1);
    // An offset equal to the length is already outside and must fail before a byte is read.
    EXPECT_EQ(JnsResolver::skipName(e.buf.get(), e.len, 4), -1);
    // The root name is the empty text.
    const std::string root(1, '\0');
    Exact r(root);
    EXPECT_EQ(JnsResolver::expandName(r.buf.get(), r.len, 0, out), 1);
    EXPECT_EQ(out, "");

    // Starts from values other than the cleared ones, so the checks below show that parse_RR
    // resets its outputs on failure. The bytes hold a whole name but no fixed part after it.
    int type = -1, cls = -1, dataLen = -1;
    std::uint32_t ttl = 1;
    const std::uint8_t* data = e.buf.get();
    EXPECT_EQ(JnsResolver::parse_RR(e.buf.get(), e.buf.get() + e.len, type, cls, ttl, dataLen, data), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(data, nullptr);
}
