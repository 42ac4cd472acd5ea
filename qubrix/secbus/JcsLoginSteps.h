#pragma once
// The steps of a log-in as the front ends show them, one text each for the
// command line and the GUI: the step of each progress percent the proxy
// gives a reported state (20 joining, 40 logging in, 60 opening the virtual
// interface, 80 pairing), and the progress lines the back end tells while
// it joins a network (events of category 2 in state 3), from which a front
// end reads back the seeds that were tried.
#include <string>
#include <vector>

namespace jelvan {

struct JcsLoginSteps {
    // "joining the network ..." for 20, and so on; empty for another percent.
    static std::string ofPercent(int percent);

    // The back end's lines while it joins.
    // Its seeds are looked up under the network's seed domain.
    static std::string lookingUpSeeds(const std::string& seedDomain);
    // The built-in seed names are looked up.
    static std::string lookingUpBuiltinSeeds();
    // One seed handed to the overlay, at its addresses ("198.51.100.1:443/udp").
    static std::string contactingSeed(const std::vector<std::string>& addrs);
    // Every seed kind tried, none answered yet: the join waits on.
    static std::string noSeedAnswerYet();
    // A seed answered the base exchange: the overlay is being joined.
    static std::string seedAnswered();

    // The addresses a contactingSeed line names, as written there; false for
    // any other line.
    static bool seedOf(const std::string& line, std::string& addrs);
};

}  // namespace jelvan
