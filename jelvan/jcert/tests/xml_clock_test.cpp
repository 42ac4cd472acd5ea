// The writing half of the certificate file (elements, escaping, the file
// itself), the hexadecimal text of the certificate string, and the system
// daemon clock's epoch timers, whose long waits are armed in steps.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "JprConfigClock.h"
#include "JdbTestEnv.h"
#include "JkgXmlNode.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"
#include "XMLNode.h"

using namespace jelvan;
using dhtcmdtest::runOn;
using dhtcmdtest::waitFor;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;

TEST(JkgXmlNode, RendersElementsAttributesAndTexts) {
    const auto a = JkgXmlNode::create("a");
    a->appendAttr("b", "c");
    EXPECT_EQ(*a->print2String(false, false), "<a b=\"c\"/>");
    a->appendAttr("q", "x<y&\"z'");
    a->setText("1 < 2 & 3");
    const auto child = JkgXmlNode::create("kid");
    a->appendChild(child);
    EXPECT_EQ(*a->print2String(false, true),
              "<?xml version=\"1.0\"?><a b=\"c\" q=\"x&lt;y&amp;&quot;z&apos;\">1 &lt; 2 &amp; 3<kid/></a>");
    EXPECT_EQ(*a->print2String(true, true),
              "<?xml version=\"1.0\"?>\n<a b=\"c\" q=\"x&lt;y&amp;&quot;z&apos;\">1 &lt; 2 &amp; 3\n  <kid/>\n</a>\n");
    // A name that is not an XML name makes no document.
    EXPECT_FALSE(JkgXmlNode::create("bad name")->print2String(true, true));
    const auto badAttr = JkgXmlNode::create("ok");
    badAttr->appendAttr("1st", "v");
    EXPECT_FALSE(badAttr->print2String(false, false));
}

TEST(JkgXmlNode, AFileWrittenIsReadBackByTheKit) {
    const std::string dir = JprTestDir::fresh("xml");
    const auto x = JkgXmlNode::create("mycert");
    x->appendAttr("HIT", "80A1:0000");
    x->appendAttr("name", "a&b");
    x->setText("0aff");
    ASSERT_EQ(x->print2File(dir + "/c.xml"), 0);
    std::string err;
    const XMLNode back = XMLNode::openFile(dir + "/c.xml", "mycert", err);
    ASSERT_FALSE(back.isEmpty()) << err;
    EXPECT_STREQ(back.getAttribute("name"), "a&b");
    EXPECT_STREQ(back.getText(), "0aff");
    // Replacing: a second write leaves only the new document.
    x->setText("00");
    ASSERT_EQ(x->print2File(dir + "/c.xml"), 0);
    EXPECT_STREQ(XMLNode::openFile(dir + "/c.xml", "mycert", err).getText(), "00");

    JprLogCapture log;
    EXPECT_EQ(x->print2File(dir + "/no/such/dir/c.xml"), -1);
    EXPECT_TRUE(log.contains("unable to open file: " + dir + "/no/such/dir/c.xml("));
    EXPECT_EQ(JkgXmlNode::create("x y")->print2File(dir + "/d.xml"), -4);
    EXPECT_TRUE(log.contains("Return Error: Error creating XML string"));
}

TEST(HexStr2BinStr, DigitsInEitherCaseAndNothingElse) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"0aFF", std::string("\x0a\xff", 2)},
        {"", ""},
        {"00", std::string(1, '\0')},
        {"0a0", ""},
        {"0g", ""},
        {"0a ", ""},
        {" 0a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hexStr2binStr(c.text), c.bytes) << c.text;
}

TEST(DaemonClock, EpochTimersFireOnceAndLongWaitsInSteps) {
    const JpsThread::Ptr thread = JpsThread::create("clock test");
    // Steps of 20 ms stand in for the runtime timer's 32-bit limit.
    const JasClock::Ptr clock = jprConfigClock(20);
    std::atomic<int> fired{0};
    JasClockTimer::Ptr timer;
    bool armedAtOnce = false;
    ASSERT_TRUE(runOn(thread, [&] {
        timer = clock->makeTimer(thread, [&fired] { ++fired; }, JasClock::Base::EPOCH);
        timer->set(70);  // four steps
        armedAtOnce = timer->isArmed();
    }));
    EXPECT_TRUE(armedAtOnce);
    EXPECT_EQ(timer->getWaitMs(), 70u);
    // Watched from this thread while its own thread runs it out.
    ASSERT_TRUE(waitFor([&] { return !timer->isArmed(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitFor([&] { return fired.load() == 1; }, std::chrono::seconds(30)));
    // A cleared wait never fires; a re-set one fires once, for the new wait only.
    ASSERT_TRUE(runOn(thread, [&] {
        timer->set(30);
        timer->clear();
        timer->set(40);
        timer->set(45);
    }));
    ASSERT_TRUE(waitFor([&] { return fired.load() == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(runOn(thread, [&] {
        timer->set(25);
        timer->clear();
        timer->set(0);  // refused: nothing armed
    }));
    EXPECT_FALSE(timer->isArmed());
    // Two steps' worth of time later nothing more came (the check waits on
    // the thread's queue, not on a guess of the time).
    std::atomic<bool> later{false};
    JasClockTimer::Ptr marker;
    ASSERT_TRUE(runOn(thread, [&] {
        marker = clock->makeTimer(thread, [&later] { later = true; }, JasClock::Base::EPOCH);
        marker->set(60);
    }));
    ASSERT_TRUE(waitFor([&] { return later.load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fired.load(), 2);
    runOn(thread, [&] {
        timer.reset();
        marker.reset();
    });
    thread->join();
}
