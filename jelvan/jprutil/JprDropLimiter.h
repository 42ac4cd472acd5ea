#pragma once
// Limits the lines about dropped outside input, as pure logic: time is passed
// in (monotonic microseconds) and the caller writes what it decides.
//
// A line belongs to a kind (the call site that logs the drop) and a source
// (the peer's address or HIT). Per kind and source a burst of lines passes in
// each window; later lines of that key are counted, not written. A kind as a
// whole also has a budget per window, so junk from ever new sources (spoofed
// addresses cost nothing) cannot write a burst per source without end. When a
// window with suppressed lines ends, one report gives their count: at the
// next call once the window is over, or when its entry is pushed out of the
// full table. Memory is bounded: both tables have a cap and entries go when
// their window ends.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace jelvan {

struct JprDropLimits {
    std::uint32_t burst = 5;              // lines per key and window: enough to see what a peer sends
    std::uint32_t kindBurst = 50;         // lines per kind and window, whatever the sources
    std::int64_t windowUs = 10000000;     // 10 s: a flood costs a few lines per window, not per packet
    std::size_t maxKeys = 1024;           // kind and source pairs followed at once
    std::size_t maxKinds = 256;           // call sites followed at once (bounded by the code)
};

class JprDropLimiter {
public:
    // Where a count of suppressed lines belongs: the kind's call site, and
    // the source, empty for the kind's own budget (lines of many sources).
    struct Report {
        const char* file;
        int line;
        int level;
        std::string source;
        std::uint64_t suppressed;
    };

    explicit JprDropLimiter(const JprDropLimits& limits = JprDropLimits()) : mLimits(limits) {}

    // Whether the line of the call site (file, line) about source may be
    // written at nowUs. Counts of windows that are over come first in reports,
    // to be written ahead of the line. file must outlive the limiter (a
    // __FILE__ literal).
    bool admit(const char* file, int line, int level, const std::string& source, std::int64_t nowUs,
               std::vector<Report>& reports);

    // The counts of windows over by nowUs (every count when all is set, as at
    // the end of the program); their entries go.
    void expire(std::int64_t nowUs, bool all, std::vector<Report>& reports);

    void reset(const JprDropLimits& limits);
    std::size_t keyCount() const { return mKeys.order.size(); }
    std::size_t kindCount() const { return mKinds.order.size(); }

private:
    struct Entry {
        std::string key;
        const char* file;
        int line;
        int level;
        std::string source;
        std::int64_t windowStartUs;
        std::uint32_t lines = 0;
        std::uint64_t suppressed = 0;
    };
    // Entries in the order their windows began; a window that ends takes its
    // entry with it, so the oldest is always in front.
    struct Table {
        std::list<Entry> order;
        std::unordered_map<std::string, std::list<Entry>::iterator> index;
    };

    static std::string kindKey(const char* file, int line);
    // The entry of key, made (pushing the oldest out when the table is full)
    // with its window starting at nowUs when there is none.
    Entry& find(Table& t, std::size_t cap, const std::string& key, const char* file, int line, int level,
                const std::string& source, std::int64_t nowUs, std::vector<Report>& reports);
    void expireTable(Table& t, std::int64_t nowUs, bool all, std::vector<Report>& reports);
    static void take(Table& t, std::list<Entry>::iterator it, std::vector<Report>& reports);

    JprDropLimits mLimits;
    Table mKeys;
    Table mKinds;
};

}  // namespace jelvan
