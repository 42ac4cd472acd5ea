#pragma once
// The app-service progress windows without a window: one open view per
// progress id, opened by percent 0, updated by steps, closed by 100 (success)
// or any percent outside 0..100 (failure), or cancelled by the user; every
// event is answered through the requests as the back end expects.
// JgdProgDlgMgr gives it the factory of its windows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "JcsTypes.h"
#include "JgmRequests.h"

namespace jelvan {

// Answer codes of progress events (beside EventAnswerCode's).
inline constexpr std::uint32_t kEacProgCompleted = 0x90000000u;
inline constexpr std::uint32_t kEacProgShown = 0x90000001u;
inline constexpr std::uint32_t kEacProgCancelled = 0x90000002u;
inline constexpr std::uint32_t kEacProgFailed = 0x80000005u;
inline constexpr std::uint32_t kEacNoSuchProg = 0x80000006u;
// Bit of an event's answer code: the user may cancel.
inline constexpr std::uint32_t kEacMayCancel = 8u;

// One shown progress. close() takes it off the screen; it is called once.
class JgmProgView {
public:
    using Ptr = std::shared_ptr<JgmProgView>;
    virtual ~JgmProgView() = default;
    virtual void update(std::int8_t percent, const std::string& message, const std::string& title) = 0;
    virtual void close() = 0;
};

// The gauge value a percent shows: at least 5 so that an opened request is
// visibly under way; -1 for a percent the window does not show (above 100
// as an unsigned byte, that is negative or over 100).
int jgmGaugeValue(std::int8_t percent);

class JgmProgTracker {
public:
    using Factory = std::function<JgmProgView::Ptr(const std::string& id, std::int32_t eventId,
                                                   const std::string& title, const std::string& message,
                                                   bool showCancel)>;

    JgmProgTracker(JgmRequests::Ptr requests, Factory factory)
        : mRequests(std::move(requests)), mFactory(std::move(factory)) {}
    ~JgmProgTracker();
    JgmProgTracker(const JgmProgTracker&) = delete;
    JgmProgTracker& operator=(const JgmProgTracker&) = delete;

    // One order of command 5. 0, or -1 for an update of no open progress.
    int updateProgress(const std::string& title, const std::string& message, std::uint32_t code,
                       std::int32_t eventId);
    // The user's Cancel in the view of id: answers its opening event and
    // closes it. The number of views removed (1, or 0 for an unknown id).
    int cancel(const std::string& id);

    std::size_t openCount() const { return mOpen.size(); }
    bool isOpen(const std::string& id) const { return mOpen.count(id) != 0; }

private:
    struct Entry {
        std::int32_t eventId;
        JgmProgView::Ptr view;
    };
    void answer(std::uint32_t code, std::int32_t eventId);

    JgmRequests::Ptr mRequests;
    Factory mFactory;
    std::map<std::string, Entry> mOpen;
};

}  // namespace jelvan
