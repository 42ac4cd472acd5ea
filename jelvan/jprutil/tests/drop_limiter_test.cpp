/*
 * Drives the drop limiter with made-up times, so no test waits for a window to pass. A table of
 * scenarios feeds steps in order to one limiter per scenario and compares both the admit decision
 * and the reports of suppressed lines. Two more tests check what a report carries and that a flood
 * of new sources keeps the tables bounded while no line goes uncounted. Steps depend on those
 * before them, since burst counts and window starts stay in the limiter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JprDropLimiter.h"

using namespace jelvan;

namespace {

constexpr std::int64_t kT0 = 5000000000;  // any start: only differences count
constexpr std::int64_t kWindowUs = 10000000;
const char* const kSiteA = "router.cpp";
const char* const kSiteB = "endpoint.cpp";

// One call of admit (or expire when site is null) and what it must give.
struct Step {
    const char* site;  // null: expire(at, all)
    int line;
    std::string source;
    std::int64_t at;
    // Compared for admit steps only; expire returns nothing that the loop checks.
    bool written;
    std::string reports;  // "source=count;" for each report, in order; "*" is the kind's own budget
    bool all = false;
};

struct Scenario {
    const char* name;
    JprDropLimits limits;
    std::vector<Step> steps;
};

std::string render(const std::vector<JprDropLimiter::Report>& rs) {
    std::string out;
    // The star cannot be confused with a line logged without a source: the last scenario shows
    // that such lines are reported under "unknown", which leaves the empty name to the kind's
    // budget.
    for (const auto& r : rs) out += (r.source.empty() ? std::string("*") : r.source) + "=" + std::to_string(r.suppressed) + ";";
    return out;
}

// Window and kind cap are the same throughout. The scenarios use at most three call sites and the
// churn test six, so the cap of 8 kinds is not reached.
JprDropLimits limits(std::uint32_t burst, std::uint32_t kindBurst, std::size_t maxKeys) {
    JprDropLimits l;
    l.burst = burst;
    l.kindBurst = kindBurst;
    l.windowUs = kWindowUs;
    l.maxKeys = maxKeys;
    l.maxKinds = 8;
    return l;
}

std::vector<Step> repeat(const char* site, int line, const std::string& source, std::int64_t at, int n, bool written) {
    // The steps share one time and expect no report, so a run that crosses the end of a window
    // with suppressed lines has to be written out step by step.
    return std::vector<Step>(static_cast<std::size_t>(n), Step{site, line, source, at, written, ""});
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The end of a window already belongs to the next one. In the second scenario three lines pass,
// seven are held back at +5 and one more at kWindowUs - 1; the line at exactly kWindowUs passes
// and brings the count of 8. In the kind scenario no source reaches its own burst of 2, yet s5 and
// s6 are held back because s1 to s4 used up the kind's 4. Their count of 2 then comes out through
// a line from another call site.
TEST(DropLimiter, TableOfScenarios) {
    const std::string peer = "udp:127.0.0.1:4000";
    const std::string other = "udp:127.0.0.2:4000";
    const Scenario scenarios[] = {
        {"a burst passes, then the key is quiet and counted", limits(3, 100, 16),
         join({repeat(kSiteA, 10, peer, kT0, 3, true), repeat(kSiteA, 10, peer, kT0 + 1, 4, false)})},
        {"the next line after the window says how many were left out", limits(3, 100, 16),
         join({repeat(kSiteA, 10, peer, kT0, 3, true), repeat(kSiteA, 10, peer, kT0 + 5, 7, false),
               {Step{kSiteA, 10, peer, kT0 + kWindowUs - 1, false, ""},
                Step{kSiteA, 10, peer, kT0 + kWindowUs, true, peer + "=8;"},
                Step{kSiteA, 10, peer, kT0 + kWindowUs + 1, true, ""}}})},
        {"a window without suppression reports nothing", limits(3, 100, 16),
         join({repeat(kSiteA, 10, peer, kT0, 2, true), {Step{kSiteA, 10, peer, kT0 + 3 * kWindowUs, true, ""}}})},
        {"sources and call sites are separate keys", limits(2, 100, 16),
         join({repeat(kSiteA, 10, peer, kT0, 2, true), repeat(kSiteA, 10, peer, kT0, 1, false),
               repeat(kSiteA, 10, other, kT0, 2, true), repeat(kSiteA, 11, peer, kT0, 2, true),
               repeat(kSiteB, 10, peer, kT0, 2, true), repeat(kSiteB, 10, peer, kT0, 1, false)})},
        {"ever new sources meet the kind's budget", limits(2, 4, 64),
         join({{Step{kSiteA, 10, "s1", kT0, true, ""}, Step{kSiteA, 10, "s2", kT0, true, ""},
                Step{kSiteA, 10, "s3", kT0, true, ""}, Step{kSiteA, 10, "s4", kT0, true, ""},
                Step{kSiteA, 10, "s5", kT0, false, ""}, Step{kSiteA, 10, "s6", kT0, false, ""},
                Step{kSiteB, 10, "s7", kT0, true, ""},
                // The kind's count comes once its window is over.
                Step{kSiteB, 10, "s7", kT0 + kWindowUs, true, "*=2;"}}})},
        {"a full table forgets its oldest key and reports its count first", limits(1, 100, 2),
         {Step{kSiteA, 10, "s1", kT0, true, ""}, Step{kSiteA, 10, "s1", kT0 + 1, false, ""},
          Step{kSiteA, 10, "s1", kT0 + 2, false, ""}, Step{kSiteA, 10, "s2", kT0 + 3, true, ""},
          Step{kSiteA, 10, "s3", kT0 + 4, true, "s1=2;"},
          // s1 was forgotten: it starts afresh with a new burst.
          Step{kSiteA, 10, "s1", kT0 + 5, true, ""}}},
        {"a flood that stopped is reported when its window ends, or at the end", limits(1, 100, 16),
         {Step{kSiteA, 10, peer, kT0, true, ""}, Step{kSiteA, 10, peer, kT0 + 1, false, ""},
          Step{kSiteA, 10, other, kT0 + 2, true, ""}, Step{kSiteA, 10, other, kT0 + 3, false, ""},
          Step{nullptr, 0, "", kT0 + kWindowUs - 1, false, ""},
          Step{nullptr, 0, "", kT0 + kWindowUs, false, peer + "=1;"},
          Step{nullptr, 0, "", kT0 + kWindowUs + 1, false, other + "=1;", true}}},
        {"an empty source is a source of its own", limits(1, 100, 16),
         {Step{kSiteA, 10, "", kT0, true, ""}, Step{kSiteA, 10, "", kT0, false, ""},
          Step{kSiteA, 10, "unknown", kT0, false, ""},
          Step{kSiteA, 10, "", kT0 + kWindowUs, true, "unknown=2;"}}},
    };
    for (const Scenario& sc : scenarios) {
        // A new limiter for each scenario keeps counts from leaking into the next one.
        JprDropLimiter lim(sc.limits);
        int i = 0;
        for (const Step& st : sc.steps) {
            // Fresh for each step, so the expected text names just the reports which that step
            // caused.
            std::vector<JprDropLimiter::Report> reports;
            if (st.site) {
                // The level is the same in all scenarios; keys differ by file, line or source
                // alone.
                EXPECT_EQ(lim.admit(st.site, st.line, 300, st.source, st.at, reports), st.written)
                    << sc.name << ", step " << i;
            } else {
                lim.expire(st.at, st.all, reports);
            }
            EXPECT_EQ(render(reports), st.reports) << sc.name << ", step " << i;
            ++i;
        }
    }
}

TEST(DropLimiter, ReportsNameTheCallSiteAndLevel) {
    JprDropLimiter lim(limits(1, 100, 16));
    std::vector<JprDropLimiter::Report> reports;
    lim.admit(kSiteB, 77, 500, "p", kT0, reports);
    lim.admit(kSiteB, 77, 500, "p", kT0, reports);
    // The window is still open at this time; the second argument makes the limiter report the
    // held-back line anyway.
    lim.expire(kT0, true, reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_STREQ(reports[0].file, kSiteB);
    EXPECT_EQ(reports[0].line, 77);
    EXPECT_EQ(reports[0].level, 500);
    EXPECT_EQ(reports[0].suppressed, 1u);
}

// Junk from a million sources: the tables stay at their caps and the lines
// written stay near the kind's budget per window.
TEST(DropLimiter, MemoryAndLinesStayBoundedUnderSourceChurn) {
    // Each source sends a single line, so the per-source burst of 5 holds nothing back here and
    // the kind budget of 50 has to do it.
    JprDropLimits l = limits(5, 50, 128);
    l.maxKinds = 8;
    JprDropLimiter lim(l);
    std::uint64_t written = 0;
    std::uint64_t reported = 0;
    std::size_t reportLines = 0;
    const int n = 1000000;
    for (int i = 0; i < n; ++i) {
        std::vector<JprDropLimiter::Report> reports;
        // 10 windows' worth of time; each call site of six in turn.
        const std::int64_t at = kT0 + static_cast<std::int64_t>(i) * (10 * kWindowUs / n);
        if (lim.admit(kSiteA, 100 + i % 6, 300, "src" + std::to_string(i), at, reports)) ++written;
        for (const auto& r : reports) reported += r.suppressed;
        reportLines += reports.size();
        // Checked after every call, as a table that grew and shrank again would look right at the
        // end; ASSERT stops at the first excess instead of repeating it for the remaining lines.
        ASSERT_LE(lim.keyCount(), 128u);
        ASSERT_LE(lim.kindCount(), 8u);
    }
    std::vector<JprDropLimiter::Report> rest;
    // Collects the counts still held for open windows, without which the sum below would fall
    // short. Time 0 lies before every admitted line, so this relies on the flag and not on the
    // clock.
    lim.expire(0, true, rest);
    for (const auto& r : rest) reported += r.suppressed;
    reportLines += rest.size();
    EXPECT_EQ(written + reported, static_cast<std::uint64_t>(n));  // every line is written or counted
    // Six call sites, ten windows: at most 50 lines each per window (plus
    // the window that is open at the start). Without the kind budget every
    // line of a new source would be written.
    EXPECT_LE(written, 6u * 50u * 11u);
    // Reports are log lines too: the limit allows fewer than one for every 50 lines that came in.
    EXPECT_LT(reportLines, 20000u);
}

}  // namespace
