#pragma once
// An order from the front-end proxy to its owner (the GUI or the command
// line): what happened at the back end, as a command number and a few
// fields. Immutable once made; held by shared pointer.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JcsTypes.h"

namespace jelvan {

class JuiOrder {
public:
    using Ptr = std::shared_ptr<const JuiOrder>;

    enum CommandType : int {
        CMD_ATTACH_FAILED = 1,
        CMD_SESSION_FAILED = 2,
        CMD_LOGGED_IN = 3,
        CMD_USER_EVENT = 4,
        CMD_APP_PROGRESS = 5,
        CMD_PROGRESS = 6,
        CMD_BUDDY_LIST = 7,
        CMD_ERROR = 8,
        CMD_FATAL = 9,
        CMD_EXIT = 10,
    };

    // The category of orders that no event caused.
    static constexpr GSUCategoryType kPlainCategory = 3;

    JuiOrder(GSUCategoryType category, CommandType command, std::string title, int value, std::string message,
             EventAnswerCode answer, std::int32_t eventId);
    JuiOrder(const JuiOrder&) = delete;
    JuiOrder& operator=(const JuiOrder&) = delete;
    virtual ~JuiOrder();

    // An order caused by an event: value 0.
    static Ptr create(GSUCategoryType category, CommandType command, const std::string& title,
                      const std::string& message, EventAnswerCode answer, std::int32_t eventId);
    // Any other order: category 3, no title, no answer expected.
    static Ptr create(CommandType command, const std::string& message, int value);

    // "C:3,D:6,T:,M:joining,P1=20.\n"; the answer code and event id are not written.
    virtual void toStream(std::ostream& os) const;

    GSUCategoryType getCategory() const { return mCategory; }
    CommandType getCommand() const { return mCommand; }
    const std::string& refTitle() const { return mTitle; }
    int getValue() const { return mValue; }
    const std::string& refMessage() const { return mMessage; }
    EventAnswerCode getAnswerCode() const { return mAnswer; }
    std::int32_t getEventId() const { return mEventId; }

private:
    GSUCategoryType mCategory;
    CommandType mCommand;
    std::string mTitle;
    int mValue;
    std::string mMessage;
    EventAnswerCode mAnswer;
    std::int32_t mEventId;
};

std::ostream& operator<<(std::ostream& os, const JuiOrder& order);

}  // namespace jelvan
