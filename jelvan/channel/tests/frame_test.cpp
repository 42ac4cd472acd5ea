// The frame header and the frame parser, with tables of hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JprMgmtFrame.h"
#include "chan_test_util.h"

using namespace jich;

namespace {

// Pins down a wire format in which eight characters of right-aligned hex, padded with spaces,
// announce the payload that follows. Header writing and parsing are checked alone first, then
// whole streams go through feed, which cuts them into pieces and drains the parser after each
// append. Its Outcome must be the same for every cut. The last test keeps using a parser after a
// bad header, because the failure has to stick.
TEST(FrameHeader, Written) {
    EXPECT_EQ(jchMakeFrameHeader(300), "     12c");
    EXPECT_EQ(jchMakeFrameHeader(0), "       0");
    // The bound is inclusive: 0x1000000 is 16 MiB, seven digits and one space.
    EXPECT_EQ(jchMakeFrameHeader(kJchMaxFrameBytes), " 1000000");
    EXPECT_EQ(jchMakeFrameHeader(kJchMaxFrameBytes + 1u), "") << "over the bound";
    EXPECT_EQ(jchMakeFrameHeader(0xFFFFFFFFull, 0xFFFFFFFFu), "ffffffff");
    EXPECT_EQ(jchMakeFrameHeader(0x100000000ull, 0xFFFFFFFFu), "") << "nine digits";
}

TEST(FrameHeader, Parsed) {
    struct Case {
        const char* name;
        std::string header;
        JchHeaderParse result;
        // A header that is too large still reports the length it announced; one that is not hex
        // reports 0.
        std::uint64_t len;
    };
    const Case cases[] = {
        {"padded lower case", "     12c", JchHeaderParse::OK, 300},
        {"upper case and leading zeros", "00000ABC", JchHeaderParse::OK, 0xABC},
        {"empty payload", "       0", JchHeaderParse::OK, 0},
        {"at the bound", " 1000000", JchHeaderParse::OK, kJchMaxFrameBytes},
        {"one above the bound", " 1000001", JchHeaderParse::TOO_LARGE, kJchMaxFrameBytes + 1u},
        {"largest the header can say", "ffffffff", JchHeaderParse::TOO_LARGE, 0xFFFFFFFFu},
        {"eight spaces", "        ", JchHeaderParse::NOT_HEX, 0},
        {"letters", "zzzzzzzz", JchHeaderParse::NOT_HEX, 0},
        {"trailing junk after the digits", "  12c zz", JchHeaderParse::NOT_HEX, 0},
        {"left-aligned", "12c     ", JchHeaderParse::NOT_HEX, 0},
        {"hex prefix", "   0x12c", JchHeaderParse::NOT_HEX, 0},
        {"sign", "    +12c", JchHeaderParse::NOT_HEX, 0},
        {"tab padding", "\t\t\t\t\t12c", JchHeaderParse::NOT_HEX, 0},
        {"nul bytes", std::string(8, '\0'), JchHeaderParse::NOT_HEX, 0},
        {"short", "   12c", JchHeaderParse::NOT_HEX, 0},
        {"long", "      12c", JchHeaderParse::NOT_HEX, 0},
    };
    for (const Case& c : cases) {
        // No case expects 99, so a parse that rejects the header without writing len would show up
        // here.
        std::uint64_t len = 99;
        EXPECT_EQ(jchParseFrameHeader(c.header, len), c.result) << c.name;
        EXPECT_EQ(len, c.len) << c.name;
    }
    // The explicit length of 7 keeps the bytes from the NUL onwards, which a plain literal would
    // lose.
    EXPECT_EQ(jchPrintableHeader(std::string("ab\0\x7f\x80 c", 7)), "ab... c");
}

// Feeds the stream in pieces of the given size and collects what comes out.
struct Outcome {
    std::vector<std::string> frames;
    bool bad = false;
    bool partial = false;
};

// The piece size must not be zero, or the offset would never advance.
Outcome feed(const std::string& stream, std::size_t piece, std::uint32_t maxLen = kJchMaxFrameBytes) {
    JprMgmtFrameParser parser(maxLen);
    Outcome out;
    for (std::size_t off = 0; off < stream.size() && !out.bad; off += piece) {
        parser.append(stream.data() + off, std::min(piece, stream.size() - off));
        // One append can complete several frames: the 21 bytes of "two frames back to back" arrive
        // whole in a piece of 4096, and both must come out before the next append.
        for (;;) {
            std::string_view payload;
            const auto r = parser.next(payload);
            if (r == JprMgmtFrameParser::FRAME) {
                // The payload is a view into the parser's buffer, so it is copied before next is
                // called again.
                out.frames.emplace_back(payload);
                continue;
            }
            if (r == JprMgmtFrameParser::BAD_HEADER) out.bad = true;
            break;
        }
    }
    out.partial = parser.hasPartial();
    return out;
}

TEST(FrameParser, StreamsInAnyCut) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> frames;
        bool bad;
        bool partial;
    };
    // At 70008 bytes with its header, this stream needs 18 appends even in pieces of 4096.
    const std::string big(70000, 'x');
    const Case cases[] = {
        {"one frame", "       3abc", {"abc"}, false, false},
        {"two frames back to back", "       3abc       2de", {"abc", "de"}, false, false},
        {"empty payload", "       0", {""}, false, false},
        {"a big frame", jchMakeFrameHeader(big.size()) + big, {big}, false, false},
        {"half a header", "     1", {}, false, true},
        {"header without its payload", "       5ab", {}, false, true},
        {"frame then half a frame", "       1a      10abc", {"a"}, false, true},
        {"bad header after a good frame", "       1azzzzzzzzmore", {"a"}, true, false},
        {"oversized", "ffffffff", {}, true, false},
        {"length past the bound of a small parser", "      11" + std::string(17, 'y'), {}, true, false},
        {"binary header", std::string("\x00\x00\x00\x00\x00\x00\x00\x52", 8), {}, true, false},
    };
    for (const Case& c : cases) {
        // Size 1 cuts at every byte, 3 splits the header unevenly, 8 ends a piece exactly at the
        // first header, and the last hands over the whole stream at once.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(8), std::size_t(4096), c.stream.size() + 1}) {
            // The case's name selects the bound of 16, which its announced 0x11 (17) exceeds by
            // one; under the default bound the same stream would be a good frame.
            const Outcome o = feed(c.stream, piece, std::string(c.name).find("small parser") != std::string::npos ? 16 : kJchMaxFrameBytes);
            EXPECT_EQ(o.frames, c.frames) << c.name << " in pieces of " << piece;
            EXPECT_EQ(o.bad, c.bad) << c.name << " in pieces of " << piece;
            EXPECT_EQ(o.partial, c.partial) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(FrameParser, StaysFailedAndTellsWhy) {
    JprMgmtFrameParser parser;
    const std::string stream = "ffffffff" + std::string(100, 'z');
    parser.append(stream.data(), stream.size());
    std::string_view payload;
    EXPECT_EQ(parser.next(payload), JprMgmtFrameParser::BAD_HEADER);
    EXPECT_EQ(parser.badKind(), JchHeaderParse::TOO_LARGE);
    EXPECT_EQ(parser.badLength(), 0xFFFFFFFFu);
    EXPECT_EQ(parser.badHeader(), "ffffffff");
    // On a fresh parser these bytes are a complete empty frame, so a second BAD_HEADER proves that
    // later good input does not revive the stream.
    parser.append("       0", 8);
    EXPECT_EQ(parser.next(payload), JprMgmtFrameParser::BAD_HEADER);
    EXPECT_FALSE(parser.hasPartial());
    EXPECT_EQ(parser.buffered(), 0u) << "nothing is kept after the stream is lost";
}

}  // namespace
