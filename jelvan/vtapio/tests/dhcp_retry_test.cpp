// The DHCP client's pause between failed runs.
#include <gtest/gtest.h>

#include "JviDhcpClient.h"
#include "JviTapConstants.h"

using namespace jelvan;

// Counts 0 and 1 both give 1000 ms; each further one doubles it until 4 reaches 8000.
TEST(DhcpRetry, DoublesUpToTheBound) {
    const std::pair<unsigned, std::uint32_t> cases[] = {{0, 1000}, {1, 1000}, {2, 2000}, {3, 4000},
                                                        {4, 8000}, {5, 8000}, {1000, 8000}};
    for (const auto& c : cases) EXPECT_EQ(JviDhcpClient::retryDelayMs(c.first), c.second) << c.first;
    // The largest count must not wrap round to a short pause.
    EXPECT_EQ(JviDhcpClient::retryDelayMs(~0u), kDhcpRetryMaxMs);
}
