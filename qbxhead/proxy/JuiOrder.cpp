/*
 * Builds orders through two factories that share one constructor, each filling in the fields its
 * kind of order lacks, and writes them as one line of text for a log or console.
 */
#include "JuiOrder.h"

#include <ios>

namespace jelvan {

// The strings come by value and are moved into place, so a caller's string is copied once, not
// twice.
JuiOrder::JuiOrder(GSUCategoryType category, CommandType command, std::string title, int value, std::string message,
                   EventAnswerCode answer, std::int32_t eventId)
    : mCategory(category),
      mCommand(command),
      mTitle(std::move(title)),
      mValue(value),
      mMessage(std::move(message)),
      mAnswer(answer),
      mEventId(eventId) {}

JuiOrder::~JuiOrder() = default;

JuiOrder::Ptr JuiOrder::create(GSUCategoryType category, CommandType command, const std::string& title,
                               const std::string& message, EventAnswerCode answer, std::int32_t eventId) {
    return std::make_shared<const JuiOrder>(category, command, title, 0, message, answer, eventId);
}

JuiOrder::Ptr JuiOrder::create(CommandType command, const std::string& message, int value) {
    return std::make_shared<const JuiOrder>(kPlainCategory, command, std::string(), value, message, EAC_NONE, 0);
}

// std::dec guards against a stream left in hexadecimal, where a value of 20 would come out as 14.
void JuiOrder::toStream(std::ostream& os) const {
    os << std::dec << "C:" << static_cast<int>(mCategory) << ",D:" << static_cast<int>(mCommand) << ",T:" << mTitle
       << ",M:" << mMessage << ",P1=" << mValue << ".\n";
}

// Goes through the virtual toStream, so a derived order prints its own form.
std::ostream& operator<<(std::ostream& os, const JuiOrder& order) {
    order.toStream(os);
    return os;
}

}  // namespace jelvan
