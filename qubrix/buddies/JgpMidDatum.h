#pragma once
// MID datums: one per machine of a logged-in user under "MID-" + user HIT,
// saying which machine it is, its location, its VIPs and its app services:
// "machineHIT,location,vip;vip,,atid;atid" (the last comma and the app type
// ids only when there are apps). A withdrawal carries the same text as annex.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "JcsAmigo.h"
#include "JgpPresenceConstants.h"
#include "JipHIT.h"

namespace jelvan {

// "MID-" followed by the user HIT's text.
std::string getTopicStr4MID(const JipHIT::ConstPtr& userHIT);

// VIPs are host-order numbers.
std::string build_MIDPutValue(const JipHIT::ConstPtr& machineHIT, const std::string& location,
                              const std::vector<std::uint32_t>& vips, const std::list<JcsApp::Ptr>& apps);

// 0 read (check the outputs: fewer than three fields leave the machine HIT
// empty), -1 field 1 is not a HIT, -2 a bad VIP. VIPs and app type ids are
// appended to the given lists.
int parse_MIDPutValue(const std::string& value, JipHIT::ConstPtr& machineHIT, std::string& location,
                      std::vector<std::uint32_t>& vips, std::string& field4, std::list<JipHIT::ConstPtr>& appTypeIds);
int parse_MIDRmAnnex(const std::string& annex, JipHIT::ConstPtr& machineHIT, std::string& location,
                     std::vector<std::uint32_t>& vips);

// A dotted-decimal IPv4 address (four numbers 0..255, nothing else) as a
// host-order number; false for anything else.
bool jgpParseDottedQuad(const std::string& text, std::uint32_t& out);
std::string jgpDottedQuad(std::uint32_t hostOrder);

}  // namespace jelvan
