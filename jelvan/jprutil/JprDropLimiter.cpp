/*
 * Decides for each line about dropped input whether it is written or only counted, using two
 * tables: one entry per call site and source, and one per call site alone. admit first closes the
 * windows that are over, then finds or makes both entries, and passes the line only when neither
 * budget is spent. Entries that expire or are pushed out leave through take, which turns their
 * count into a report.
 */
#include "JprDropLimiter.h"

namespace jelvan {

std::string JprDropLimiter::kindKey(const char* file, int line) {
    return std::string(file ? file : "") + ":" + std::to_string(line);
}

void JprDropLimiter::take(Table& t, std::list<Entry>::iterator it, std::vector<Report>& reports) {
    if (it->suppressed > 0) reports.push_back(Report{it->file, it->line, it->level, it->source, it->suppressed});
    // The index goes first, because the key it is looked up by lives in the list entry that the
    // next line destroys.
    t.index.erase(it->key);
    t.order.erase(it);
}

void JprDropLimiter::expireTable(Table& t, std::int64_t nowUs, bool all, std::vector<Report>& reports) {
    while (!t.order.empty() && (all || nowUs - t.order.front().windowStartUs >= mLimits.windowUs)) {
        take(t, t.order.begin(), reports);
    }
}

void JprDropLimiter::expire(std::int64_t nowUs, bool all, std::vector<Report>& reports) {
    expireTable(mKeys, nowUs, all, reports);
    expireTable(mKinds, nowUs, all, reports);
}

JprDropLimiter::Entry& JprDropLimiter::find(Table& t, std::size_t cap, const std::string& key, const char* file,
                                            int line, int level, const std::string& source, std::int64_t nowUs,
                                            std::vector<Report>& reports) {
    auto found = t.index.find(key);
    if (found != t.index.end()) return *found->second;
    // A full table forgets its oldest key; what that key suppressed is
    // reported now rather than lost.
    while (!t.order.empty() && t.order.size() >= (cap > 0 ? cap : 1)) take(t, t.order.begin(), reports);
    t.order.push_back(Entry{key, file, line, level, source, nowUs});
    auto it = std::prev(t.order.end());
    t.index.emplace(key, it);
    return *it;
}

bool JprDropLimiter::admit(const char* file, int line, int level, const std::string& source, std::int64_t nowUs,
                           std::vector<Report>& reports) {
    expire(nowUs, false, reports);
    const std::string kind = kindKey(file, line);
    const std::string from = source.empty() ? std::string("unknown") : source;
    Entry& kindEntry = find(mKinds, mLimits.maxKinds, kind, file, line, level, std::string(), nowUs, reports);
    Entry& keyEntry =
        find(mKeys, mLimits.maxKeys, kind + '\0' + from, file, line, level, from, nowUs, reports);
    // The source's own budget is checked first, so its excess uses up nothing of the call site's.
    // With budgets of 5 and 50, ten sources can spend the call site's, and an eleventh is stopped
    // below at its first line.
    if (keyEntry.lines >= mLimits.burst) {
        ++keyEntry.suppressed;
        return false;
    }
    if (kindEntry.lines >= mLimits.kindBurst) {
        ++kindEntry.suppressed;
        return false;
    }
    ++keyEntry.lines;
    ++kindEntry.lines;
    return true;
}

void JprDropLimiter::reset(const JprDropLimits& limits) {
    mLimits = limits;
    mKeys = Table();
    mKinds = Table();
}

}  // namespace jelvan
