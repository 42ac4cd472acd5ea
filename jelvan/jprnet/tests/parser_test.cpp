// The field parser: bytes of each field kind, and resumable reads of a
// 55-byte, seven-field message from streams that run out anywhere.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "JpcException.h"
#include "JpnStreamBuf.h"
#include "JppParser.h"
#include "JprLogCapture.h"

using namespace jelvan;

namespace {

using U8 = JppFieldPOD<unsigned char>;
using U16 = JppFieldPOD<unsigned short>;
using S16 = JppFieldSTR<16>;

// The app transport header's layout: 2, 16, 16, 2, 16, 2, 1 bytes.
class Msg7 : public JppMessage {
public:
    Msg7() {
        appendField(size = U16::create());
        appendField(a = S16::create());
        appendField(b = S16::create());
        appendField(p = U16::create());
        appendField(c = S16::create());
        appendField(q = U16::create());
        appendField(f = U8::create());
    }
    U16::Ptr size, p, q;
    S16::Ptr a, b, c;
    U8::Ptr f;
};

std::string wire55() {
    std::string s;
    for (int i = 0; i < 55; ++i) s.push_back(static_cast<char>(i + 1));
    return s;
}

std::string bytesOf(const JppFieldBase& f) {
    std::ostringstream os;
    os << f;
    return os.str();
}

TEST(FieldParser, FieldBytes) {
    EXPECT_EQ(bytesOf(*U16::create(0x1234)), std::string("\x12\x34", 2));
    EXPECT_EQ(bytesOf(*U8::create(0xAB)), std::string("\xAB", 1));
    EXPECT_EQ(bytesOf(*S16::create("abc")), std::string("abc") + std::string(13, '\0'));
    EXPECT_EQ(bytesOf(*S16::create(std::string(20, 'x'))), std::string(16, 'x'));
    EXPECT_EQ(U16::create(0x1234)->hostValue(), 0x1234);
    EXPECT_FALSE(U16::create(7)->isParsed());
    EXPECT_TRUE(S16::create("")->isParsed());  // 16 zero bytes held
    EXPECT_FALSE(S16::create()->isParsed());
    EXPECT_EQ(S16::create()->maxSize(), 16u);
}

TEST(FieldParser, WholeMessageInOneCall) {
    Msg7 m;
    EXPECT_EQ(m.pktSize4AllFields(), 55u);
    std::istringstream in(wire55());
    EXPECT_EQ(m.fromStream(in), 8);  // seven fields, plus one
    EXPECT_TRUE(m.isParserDone());
    EXPECT_EQ(m.size->hostValue(), 0x0102);
    EXPECT_EQ(m.f->hostValue(), 55);
    std::ostringstream out;
    out << m;
    EXPECT_EQ(out.str(), wire55());
    // A complete message reads nothing more.
    std::istringstream more("zz");
    EXPECT_EQ(m.fromStream(more), 0);
    EXPECT_EQ(more.get(), 'z');
}

// Every cut of the 55 bytes into two arrivals over one growing buffer: the
// first call stops in front of the first field it cannot read whole and
// leaves the stream at that field's first byte; the second completes.
TEST(FieldParser, ResumesAtEveryCut) {
    testsupport::JprLogCapture log;
    const std::string w = wire55();
    const int ends[] = {2, 18, 34, 36, 52, 54, 55};
    for (int cut = 0; cut <= 55; ++cut) {
        Msg7 m;
        JpnStreamBuf buf(128);
        std::istream in(&buf);
        std::ostream(&buf).write(w.data(), cut);
        int whole = 0;
        while (whole < 7 && ends[whole] <= cut) ++whole;
        const int first = m.fromStream(in);
        EXPECT_EQ(first, whole == 7 ? 8 : whole + 1) << cut;
        EXPECT_EQ(m.refParser().cursor(), static_cast<std::size_t>(whole)) << cut;
        const int pos = whole == 0 ? 0 : ends[whole - 1];
        EXPECT_EQ(static_cast<int>(buf.size()), cut - pos) << cut;
        EXPECT_TRUE(in.good()) << cut;
        std::ostream(&buf).write(w.data() + cut, 55 - cut);
        if (whole < 7) {
            EXPECT_EQ(m.fromStream(in), 7 - whole + 1) << cut;
        }
        ASSERT_TRUE(m.isParserDone()) << cut;
        EXPECT_EQ(buf.size(), 0u) << cut;
        std::ostringstream out;
        out << m;
        EXPECT_EQ(out.str(), w) << cut;
    }
}

TEST(FieldParser, FortyBytesThenNineteen) {
    Msg7 m;
    JpnStreamBuf buf(128);
    std::istream in(&buf);
    const std::string w = wire55();
    std::ostream(&buf).write(w.data(), 40);
    EXPECT_EQ(m.fromStream(in), 5);
    EXPECT_EQ(m.refParser().cursor(), 4u);
    EXPECT_EQ(buf.size(), 4u);  // bytes 36..39 wait for the receiver's HIT
    std::ostream(&buf).write(w.data() + 40, 15);
    EXPECT_EQ(m.fromStream(in), 4);
    EXPECT_TRUE(m.isParserDone());
}

TEST(FieldParser, ShortTwoByteFieldPutsItsByteBack) {
    U16::Ptr f = U16::create();
    std::istringstream in(std::string("\x07", 1));
    f->fromStream(in);
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(f->isParsed());
    in.clear();
    EXPECT_EQ(in.get(), 7);
}

TEST(FieldParser, RewindPutsBytesBack) {
    S16::Ptr f = S16::create();
    std::istringstream in(std::string(16, 'k') + "!");
    f->fromStream(in);
    ASSERT_TRUE(f->isParsed());
    EXPECT_EQ(f->rewindStream(in), 16u);
    EXPECT_FALSE(f->isParsed());
    std::string back(17, '\0');
    in.read(&back[0], 17);
    EXPECT_EQ(back, std::string(16, 'k') + "!");
}

// A stream that fails for a reason other than running out: -2 (or -3 when
// bad) and, from the message, an exception.
TEST(FieldParser, NonEofFailure) {
    Msg7 m;
    std::istringstream in(wire55());
    in.setstate(std::ios::badbit);
    EXPECT_THROW(m.fromStream(in), JpcException);
    EXPECT_FALSE(m.isParserDone());
}

}  // namespace
