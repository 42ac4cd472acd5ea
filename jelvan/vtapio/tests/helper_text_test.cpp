// What the helpers said, as the daemon takes it from their standard error:
// our helpers' lines found between the system DHCP client's, every line
// bounded and free of control characters, whatever the bytes.
#include <gtest/gtest.h>

#include "JviDhcpClient.h"
#include "JviHelperText.h"

using jelvan::JviDhcpClient;
using jelvan::JviHelperText;

namespace {

// Checks one captured text in several views. lines() cuts it into bounded lines, ourLines() joins
// with "; " those that begin with a helper's prefix, and said() gives the same text or, when there
// is none, the last line. refusalIn() must agree with ourLines(), so an empty result is what lets
// the DHCP client run again.
const std::string kOutside =
    "qubrix-tap-config: address in no installed VIP range (/opt/q/vip-ranges): \"203.0.113.77\"";
const std::string kNoAddress = "qubrix-dhcpc: the lease left no address on \"tap8\"";

TEST(HelperText, OurLinesAndWhatARunSaid) {
    struct Case {
        const char* name;
        std::string text;
        std::string ours;
        std::string said;
    } cases[] = {
        {"nothing", "", "", ""},
        {"no lease: only the client spoke",
         "udhcpc: started, v1.36.1\nudhcpc: broadcasting discover\nudhcpc: no lease, failing\n", "",
         "udhcpc: no lease, failing"},
        {"a lease outside the ranges",
         "udhcpc: started, v1.36.1\nudhcpc: lease of 203.0.113.77 obtained\n" + kOutside + "\n" + kNoAddress + "\n",
         kOutside + "; " + kNoAddress, kOutside + "; " + kNoAddress},
        {"the tool alone, without a line end", "qubrix-tap-config: not your TAP interface: \"tap8\"",
         "qubrix-tap-config: not your TAP interface: \"tap8\"", "qubrix-tap-config: not your TAP interface: \"tap8\""},
        {"another program's last line", "getaddrinfo failed: \"x\"\r\nvtap_spawn: execve failed: No such file\n", "",
         "vtap_spawn: execve failed: No such file"},
        {"control characters and empty lines", "\n\n\nqubrix-dhcpc: a\x1b[31mb\tc\x7f\n\n", "qubrix-dhcpc: a [31mb\tc ",
         "qubrix-dhcpc: a [31mb\tc "},
        {"a prefix in the middle is no helper's", "udhcpc: qubrix-dhcpc: x\n", "", "udhcpc: qubrix-dhcpc: x"},
    };
    // In the control character row the escape and the 0x7f each become one space while the tab
    // stays, and empty lines vanish. A final line without a line end counts like the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JviHelperText::ourLines(c.text), c.ours);
        EXPECT_EQ(JviHelperText::said(c.text), c.said);
        // A run that got no lease is run again; one our helpers refused is not.
        EXPECT_EQ(JviDhcpClient::refusalIn(c.text), c.ours);
    }
}

TEST(HelperText, LinesAreBoundedInCountAndLength) {
    std::string many;
    // Far more lines than the limit: the first ones are kept and the later ones dropped.
    for (int i = 0; i < 1000; ++i) many += "qubrix-dhcpc: line " + std::to_string(i) + "\n";
    const auto lines = JviHelperText::lines(many);
    ASSERT_EQ(lines.size(), JviHelperText::kMaxLines);
    EXPECT_EQ(lines.front(), "qubrix-dhcpc: line 0");
    // The rest of an overlong line is thrown away rather than carried into a new line, so the
    // helper's next line is still the second entry.
    const std::string longLine = "qubrix-tap-config: " + std::string(100000, 'x') + "\nqubrix-dhcpc: next\n";
    const auto two = JviHelperText::lines(longLine);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].size(), JviHelperText::kMaxLineLen);
    EXPECT_EQ(two[1], "qubrix-dhcpc: next");
    std::string binary(4096, '\0');
    // 37 is odd, so i * 37 runs through all 256 byte values in every 256 steps; the 4096 bytes
    // hold each value 16 times, line ends and zeros included.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37);
    for (const std::string& l : JviHelperText::lines(binary)) {
        EXPECT_LE(l.size(), JviHelperText::kMaxLineLen);
        // Without the cast, bytes from 0x80 up would compare as negative where char is signed.
        for (const char ch : l) EXPECT_TRUE(ch == '\t' || static_cast<unsigned char>(ch) >= 0x20);
    }
}

}  // namespace
