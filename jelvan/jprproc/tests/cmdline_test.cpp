#include <gtest/gtest.h>

#include <boost/token_functions.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "JprProcCmdLine.h"

using jelvan::jprProcCmdLine;
using Argv = std::vector<std::string>;

// Bundles never occur on Linux, so the bundle rule is checked here, where
// nothing is started.
TEST(ProcCmdLine, BundlePathsGoToTheOpenCommand) {
    struct Case {
        const char* command;
        const char* arguments;
        Argv expected;
    } cases[] = {
        {"\"/x/Tool.app\" ignored", "not used", {"/usr/bin/open", "/x/Tool.app"}},
        {"'/x/My App.app'", "not used", {"/usr/bin/open", "/x/My", "App.app"}},
        {"/x/Tool.app", "", {"/usr/bin/open", "/x/Tool.app"}},
        {".app", "a", {"/usr/bin/open", ".app"}},
        {"/x/Tool.apps", "a", {"/x/Tool.apps", "a"}},
        {"sh", "-c true", {"sh", "-c", "true"}},
        {"app", "a", {"app", "a"}},
        {"'", "a", {"'", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(jprProcCmdLine(c.command, c.arguments), c.expected) << c.command;
}

TEST(ProcCmdLine, RefusedInputThrows) {
    EXPECT_THROW(jprProcCmdLine("", "a"), std::out_of_range);
    EXPECT_THROW(jprProcCmdLine("/bin/true", "a\\qb"), boost::escaped_list_error);
    EXPECT_THROW(jprProcCmdLine("/bin/true", "a\\"), boost::escaped_list_error);
    // The bundle path is split as an argument line too.
    EXPECT_THROW(jprProcCmdLine("/x/B\\ad.app", ""), boost::escaped_list_error);
}
