// Orders: factories and the text form.
#include <gtest/gtest.h>

#include <sstream>

#include "JuiOrder.h"

using namespace jelvan;

namespace {

// Starts the stream in hexadecimal, where 20 would print as 14, so the expected "P1=20" shows that
// the text form sets its own base.
std::string textOf(const JuiOrder::Ptr& o) {
    std::ostringstream os;
    os << std::hex;  // the text form switches to decimal itself
    o->toStream(os);
    return os.str();
}

// The short factory takes only command, message and value; the remaining fields must come out as
// category 3, empty title, EAC_NONE and event id 0.
TEST(JuiOrder, ShortFactoryMakesCategory3WithoutTitleOrAnswer) {
    const JuiOrder::Ptr o = JuiOrder::create(JuiOrder::CMD_PROGRESS, "joining", 20);
    EXPECT_EQ(o->getCategory(), 3);
    EXPECT_EQ(o->getCommand(), JuiOrder::CMD_PROGRESS);
    EXPECT_EQ(o->refTitle(), "");
    EXPECT_EQ(o->getValue(), 20);
    EXPECT_EQ(o->getAnswerCode(), EAC_NONE);
    EXPECT_EQ(o->getEventId(), 0);
    EXPECT_EQ(textOf(o), "C:3,D:6,T:,M:joining,P1=20.\n");
}

// The answer code and event id are kept in the order but do not appear in its text.
TEST(JuiOrder, EventFactoryKeepsTheEventsFieldsWithValue0) {
    const JuiOrder::Ptr o = JuiOrder::create(5, JuiOrder::CMD_ERROR, "Qubrix Message", "disk full", EAC_ALLOW, 17);
    EXPECT_EQ(o->getCategory(), 5);
    EXPECT_EQ(o->refTitle(), "Qubrix Message");
    EXPECT_EQ(o->refMessage(), "disk full");
    EXPECT_EQ(o->getValue(), 0);
    EXPECT_EQ(o->getAnswerCode(), EAC_ALLOW);
    EXPECT_EQ(o->getEventId(), 17);
    EXPECT_EQ(textOf(o), "C:5,D:8,T:Qubrix Message,M:disk full,P1=0.\n");
}

TEST(JuiOrder, EmptyMessageStillPrintsAllSixParts) {
    EXPECT_EQ(textOf(JuiOrder::create(JuiOrder::CMD_BUDDY_LIST, "", 0)), "C:3,D:7,T:,M:,P1=0.\n");
}

}  // namespace
