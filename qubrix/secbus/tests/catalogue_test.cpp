// The management-bus catalogue: golden bytes, round trips of all sixteen
// payloads through their carriers, registration, and the helpers that come
// with the payloads.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <list>
#include <memory>
#include <sstream>
#include <string>

#include "JprHexText.h"
#include "JchCatalog.h"
#include "JchMsg.h"
#include "JcsMsgs.h"
#include "JipTestKit.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace jich;
using jelvan::testsupport::JprLogCapture;

namespace {
using jelvan::testsupport::hex;

using IdT = std::uint64_t;
using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;
template <class P>
using Carrier = JchMsgUsr<IdT, P>;

// Gives the hex text of v as eight bytes, highest first, so h8(0x9C) is seven 00 groups and then
// 9C. The golden strings use it for the eight-byte numbers in an archive.
std::string h8(std::uint64_t v) {
    std::string b;
    for (int i = 7; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return hex(b);
}

// Makes a registry that can read and write whole messages. The message base and system classes are
// registered by hand, because registerAllSerablePayloads adds only the payloads, their carriers
// and JipHIT.
std::shared_ptr<JzaArchBinInfo<IdT>> busPair() {
    auto info = JzaArchBinInfo<IdT>::create();
    info->registerSerableClass<JchMsgI<IdT>>();
    info->registerSerableClass<JchMsgSys<IdT>>();
    info->registerSerableClass<JchMsgSysRSub<IdT>>();
    info->registerSerableClass<JchMsgSysRUnsub<IdT>>();
    EXPECT_EQ(registerAllSerablePayloads(*info, 0), 0);
    return info;
}

// Runs fn on an output archive over a memory buffer and returns the bytes written. The caller's fn
// decides whether an object goes out by reference or through a base pointer, which changes the
// leading ids.
template <class F>
std::string writeWith(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, F fn) {
    std::stringbuf buf(std::ios::out | std::ios::binary);
    JzaOutArchBin<IdT> ar(info, &buf);
    fn(ar);
    return buf.str();
}

// Wraps the payload in its carrier, writes it, reads it back with a second archive on the same
// registry and returns the payload that was read. bytesOut, when given, receives the archive for
// size checks.
template <class P>
std::shared_ptr<const P> roundTrip(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const std::shared_ptr<P>& p,
                                   std::string* bytesOut = nullptr) {
    // Held as the base message, so the archive has to record the concrete carrier and the reader
    // has to find that class by its id.
    MsgPtr msg = std::make_shared<Carrier<P>>(p);
    const std::string bytes = writeWith(info, [&](auto& ar) { gfSerialize(ar, msg, 0); });
    if (bytesOut) *bytesOut = bytes;
    std::stringbuf buf(bytes, std::ios::in | std::ios::binary);
    JzaInArchBin<IdT> ar(info, &buf);
    MsgPtr back;
    gfSerialize(ar, back, 0);
    // A reader that skipped a trailing field would leave bytes behind, even if the fields compared
    // by the test were right.
    EXPECT_EQ(buf.in_avail(), 0) << "the whole archive was read";
    EXPECT_EQ(back->dynamicTypeID(), msg->dynamicTypeID());
    EXPECT_EQ(back->refTopic(), msg->refTopic());
    return Carrier<P>::getPayloadPtr(back);
}

using hiptest::filledHit;

// Pins the exact bytes of one payload written by itself and then behind a message pointer, so that
// a change of layout fails here even when writer and reader still agree with each other.
TEST(BusGolden, UpdateStatusByReferenceAndThroughTheBaseMessage) {
    auto info = busPair();
    JcsB2FupdateStatus status(QBX_ST_ONLINE, "ok");
    const std::string byRef = writeWith(info, [&](auto& ar) { gfSerialize(ar, status, 0); });
    // The sum is 8 for the id, 8 + 2 for the state and 8 + 2 + 2 for the text with its length.
    EXPECT_EQ(byRef.size(), 30u);
    // 0x9C is 156, the payload's type id. The state ONLINE travels as the two bytes 00 08, and
    // "ok" as the length 00 02 followed by 6F 6B.
    EXPECT_EQ(hex(byRef), h8(0x9C) + " " + h8(5) + " 00 08 " + h8(0x20) + " 00 02 6F 6B");

    MsgPtr msg = std::make_shared<Carrier<JcsB2FupdateStatus>>(JcsB2FupdateStatus::create(QBX_ST_ONLINE, "ok"));
    const std::string viaBase = writeWith(info, [&](auto& ar) { gfSerialize(ar, msg, 0); });
    // Two more eight-byte numbers go in front of the same 30 bytes: 8 + 8 + 30 = 46.
    EXPECT_EQ(viaBase.size(), 46u);
    // 0x9D is 157, the carrier's id, one above the payload's 156. The payload's own bytes are
    // unchanged inside the carrier.
    EXPECT_EQ(hex(viaBase), h8(0x9D) + " " + h8(0x50) + " " + hex(byRef));
}

TEST(BusGolden, LogoutCarrier) {
    auto info = busPair();
    MsgPtr msg = std::make_shared<Carrier<JcsF2Blogout>>(JcsF2Blogout::create(true));
    const std::string bytes = writeWith(info, [&](auto& ar) { gfSerialize(ar, msg, 0); });
    // Three leading numbers take 24 bytes, the flag 8 + 1 and the empty text 8 + 2, which makes
    // 43.
    EXPECT_EQ(bytes.size(), 43u);
    // 0xA5 and 0xA4 are the carrier's id 165 and the payload's 164. The flag true is the single
    // byte 01, and an empty text still writes its length 00 00.
    EXPECT_EQ(hex(bytes), h8(0xA5) + " " + h8(0x50) + " " + h8(0xA4) + " " + h8(1) + " 01 " + h8(0x20) + " 00 00");
}

TEST(BusGolden, DoneEventBehindItsBaseAndAUserEntry) {
    auto info = busPair();
    // The pointer has the base type on purpose: the archive must still start with the done event's
    // own id, 180, and not with the base's 176.
    std::shared_ptr<JcsF2BBase> base = JcsF2BdoneEvent::create(EAC_ALLOW, 7);
    base->setCookie("ck");
    // The base part comes first, with the cookie "ck" as 63 6B. The nested callback info follows,
    // holding EAC_ALLOW as 00 00 00 02 and the event id as 00 00 00 07.
    EXPECT_EQ(hex(writeWith(info, [&](auto& ar) { gfSerialize(ar, base, 0); })),
              h8(180) + " " + h8(176) + " " + h8(32) + " 00 02 63 6B " + h8(178) + " " + h8(8) + " 00 00 00 02 " +
                  h8(8) + " 00 00 00 07");
    // A user entry: VIP 0 and an empty app list (kind 34, count 0) at the end.
    JcsAmigo user(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, filledHit(0xAB), "bob", {}, 0);
    const std::string bytes = writeWith(info, [&](auto& ar) { gfSerialize(ar, user, 0); });
    // The last 22 bytes are 8 + 4 for the VIP and 8 + 2 for the app count, so an empty list still
    // takes up ten bytes.
    EXPECT_EQ(hex(bytes.substr(bytes.size() - 22)), h8(9) + " 00 00 00 00 " + h8(34) + " 00 00");
}

// Sends every payload type through its carrier once, and doneAttach in both its forms. Fields of
// the same type mostly get different values, so that two fields swapped in serialize would be
// noticed.
TEST(BusRoundTrip, AllSixteenPayloads) {
    auto info = busPair();
    std::string bytes;

    // The length 9 is given because the cookie holds a zero byte: two control bytes, the zero and
    // the six letters of "cookie". Without it the string would end after two bytes.
    auto attachAnswer = roundTrip(info, JcsB2FdoneAttach::create(true, std::string("\x01\x02\0cookie", 9)));
    EXPECT_EQ(attachAnswer->refCookie(), std::string("\x01\x02\0cookie", 9));
    EXPECT_TRUE(attachAnswer->isNewSession());
    // The form of create that takes only a text makes a refusal, which carries the error text and
    // does not count as a new session.
    auto refusal = roundTrip(info, JcsB2FdoneAttach::create(std::string("bad cookie")));
    EXPECT_TRUE(refusal->isRefusal());
    EXPECT_EQ(refusal->refErrText(), "bad cookie");
    EXPECT_FALSE(refusal->isNewSession());

    EXPECT_TRUE(roundTrip(info, JcsB2FdoneLogout::create(), &bytes));
    // This payload has no fields, so only the three leading eight-byte numbers remain: 3 * 8 = 24.
    EXPECT_EQ(bytes.size(), 24u);

    // The empty middle line must keep its place, or "three" would move from index 2 to index 1.
    // Index 3 is past the end and gives the empty text.
    auto event = roundTrip(info, JcsB2Fevent::create(QBX_ST_PAIRING, 3, "Qubrix Message", {"one", "", "three"},
                                                     JcsEvtCBInfo(4, 99)));
    EXPECT_EQ(event->getState(), QBX_ST_PAIRING);
    EXPECT_EQ(event->getCategory(), 3);
    EXPECT_EQ(event->refTitle(), "Qubrix Message");
    EXPECT_EQ(event->refMsgStr(2), "three");
    EXPECT_EQ(event->refMsgStr(3), "");
    EXPECT_EQ(event->refCBInfo().getCode(), 4);
    EXPECT_EQ(event->refCBInfo().getEventId(), 99);

    auto status = roundTrip(info, JcsB2FupdateStatus::create(QBX_ST_EXITED, "bye"));
    EXPECT_EQ(status->getState(), 12);
    EXPECT_EQ(status->refText(), "bye");

    JcsAmigo::AppList apps{JcsApp::create(filledHit(1), "Remote Desktop"), JcsApp::create(filledHit(2), "Proxy Browser")};
    auto amigo = roundTrip(info, std::make_shared<JcsAmigo>(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, true, filledHit(3), "office",
                                                            apps, 0x0A000001u));
    EXPECT_EQ(amigo->getKind(), CHUM_OBJ_MACHINE);
    EXPECT_EQ(amigo->getStatus(), CHUM_ST_ONLINE);
    EXPECT_TRUE(amigo->isDaemon());
    EXPECT_EQ(*amigo->refHITPtr(), *filledHit(3));
    EXPECT_EQ(amigo->refNameStr(), "office");
    EXPECT_EQ(amigo->getVIP(), 0x0A000001u);
    // Checked with ASSERT because back() on an empty list is undefined.
    ASSERT_EQ(amigo->refApps().size(), 2u);
    EXPECT_EQ(amigo->refApps().back()->refNameStr(), "Proxy Browser");

    // The second entry is a copy of the machine that has already made one trip, so its two apps
    // must survive a second one inside the list.
    JcsAmigoList::Amigos amigos{JcsAmigo(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, filledHit(4), "ann", {}, 0), *amigo};
    auto list = roundTrip(info, JcsAmigoList::create(amigos, "10.0.0.2", 0, 0, false, filledHit(5), filledHit(6)));
    ASSERT_EQ(list->refAmigos().size(), 2u);
    EXPECT_EQ(list->refAmigos().front().refNameStr(), "ann");
    EXPECT_EQ(list->refAmigos().back().refApps().size(), 2u);
    EXPECT_EQ(list->refOwnVIPs(), "10.0.0.2");
    EXPECT_EQ(list->getFirst(), 0);
    EXPECT_EQ(*list->refUserHITPtr(), *filledHit(5));
    EXPECT_EQ(*list->refMachineHITPtr(), *filledHit(6));

    auto attach = JcsF2Battach::create("/home/u/.qubrix", "lan", true, "alice", "secret", "home");
    // The cookie is set after create, which takes only the attach fields, and it has to arrive
    // together with them.
    attach->setCookie("c00kie");
    auto attachBack = roundTrip(info, attach);
    EXPECT_EQ(attachBack->refDomainListPath(), "/home/u/.qubrix");
    EXPECT_EQ(attachBack->refDomain(), "lan");
    EXPECT_TRUE(attachBack->isDaemonMode());
    EXPECT_EQ(attachBack->refUserName(), "alice");
    EXPECT_EQ(attachBack->refPassword(), "secret");
    EXPECT_EQ(attachBack->refLocation(), "home");
    EXPECT_EQ(attachBack->refCookie(), "c00kie");

    auto logout = roundTrip(info, JcsF2Blogout::create(false));
    EXPECT_FALSE(logout->isExit());

    auto caris = roundTrip(info, JcsF2BdoCARIS::create(JcsF2BdoCARIS::OP_REJECT, "carl"));
    EXPECT_EQ(caris->getOp(), JcsF2BdoCARIS::OP_REJECT);
    EXPECT_EQ(caris->refNameStr(), "carl");

    // Three HITs of one type stand side by side here, so each gets its own fill byte.
    auto run = roundTrip(info, JcsF2BrunApp::create(filledHit(7), filledHit(8), filledHit(9)));
    EXPECT_EQ(*run->refAppTypeIdPtr(), *filledHit(7));
    EXPECT_EQ(*run->refUserHITPtr(), *filledHit(8));
    EXPECT_EQ(*run->refMachineHITPtr(), *filledHit(9));

    auto app = roundTrip(info, JcsApp::create(filledHit(10), "Remote Desktop"));
    EXPECT_EQ(app->refNameStr(), "Remote Desktop");

    auto cell = roundTrip(info, JcsAclCell::create(JcsAclCell(filledHit(11), filledHit(12), JcsAclCell::POLICY_DENIED)));
    EXPECT_EQ(cell->getPolicy(), JcsAclCell::POLICY_DENIED);
    EXPECT_EQ(*cell->refUidHITPtr(), *filledHit(12));

    // Cells and apps are separate lists within one payload. The flag is true because the default
    // is not, so a lost flag would show.
    auto acl = JcsAclList::create({JcsAclCell(filledHit(11), filledHit(12), JcsAclCell::POLICY_ALLOWED)},
                                  {JcsApp(filledHit(11), "Remote Desktop")}, true);
    acl->setCookie("ck");
    auto aclBack = roundTrip(info, acl);
    ASSERT_EQ(aclBack->refCells().size(), 1u);
    EXPECT_EQ(aclBack->refCells().front().getPolicy(), JcsAclCell::POLICY_ALLOWED);
    EXPECT_EQ(aclBack->refApps().front().refNameStr(), "Remote Desktop");
    EXPECT_TRUE(aclBack->getFlag());
    EXPECT_EQ(aclBack->refCookie(), "ck");

    // The base class is a payload in its own right and travels with nothing but its cookie.
    auto base = std::make_shared<JcsF2BBase>();
    base->setCookie("base");
    EXPECT_EQ(roundTrip(info, base)->refCookie(), "base");

    // A negative code must come back with its sign.
    auto cb = roundTrip(info, std::make_shared<JcsEvtCBInfo>(-1, 5));
    EXPECT_EQ(cb->getCode(), -1);
    EXPECT_EQ(cb->getEventId(), 5);

    auto done = JcsF2BdoneEvent::create(EAC_EXPIRED, 3);
    done->setCookie("ck2");
    auto doneBack = roundTrip(info, done);
    // EAC_EXPIRED has the highest bit set, so the code is compared as unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(doneBack->refCBInfo().getCode()), 0x80000001u);
    EXPECT_EQ(doneBack->refCBInfo().getEventId(), 3);
    EXPECT_EQ(doneBack->refCookie(), "ck2");
}

// Registers the catalogue into an empty registry, then into registries where one id is already in
// use. A clash on a payload or a carrier returns -1, a clash on JipHIT returns -2.
TEST(BusRegistration, WholeCatalogueAndItsRefusals) {
    auto info = JzaArchBinInfo<IdT>::create();
    EXPECT_EQ(registerAllSerablePayloads(*info, 0), 0);
    EXPECT_EQ(info->refReaderTypeInfo().size(), 33u) << "16 payloads, 16 carriers, JipHIT";
    // 181 is the carrier's id, one above 180 for JcsF2BdoneEvent.
    EXPECT_EQ(info->refReaderTypeInfo().lookup_HTI(181)->refTypeName(), "jelvan::JcsF2BdoneEvent_Carrier");
    EXPECT_TRUE(info->refReaderTypeInfo().lookup_HTI(48));

    JprLogCapture log;
    auto taken = JzaArchBinInfo<IdT>::create();
    taken->registerSerableClass<JcsB2FdoneAttach>();
    EXPECT_EQ(registerAllSerablePayloads(*taken, 0), -1);
    EXPECT_TRUE(log.contains("Return Error: error registering Payload; dup TypeID: 150."));
    // Only the class registered by hand is present, so the call stopped at its first clash.
    EXPECT_EQ(taken->refReaderTypeInfo().size(), 1u) << "nothing further";

    auto carrierTaken = JzaArchBinInfo<IdT>::create();
    carrierTaken->registerSerableClass<Carrier<JcsB2FdoneLogout>>();
    EXPECT_EQ(registerAllSerablePayloads(*carrierTaken, 0), -1);
    // For a carrier the message gives the payload's id, 152, although the carrier's own id is one
    // higher.
    EXPECT_TRUE(log.contains("Return Error: error registering Carrier; dup TypeID: 152."));

    auto hitTaken = JzaArchBinInfo<IdT>::create();
    hitTaken->registerSerableClass<JipHIT>();
    EXPECT_EQ(registerAllSerablePayloads(*hitTaken, 0), -2);
    EXPECT_TRUE(log.contains("Return Error: error registering SerClass; dup TypeID: 48."));
}

// Covers each result of lookupAmigoInfo: 2 for a machine with its user, 1 for a user or for a
// machine without one, -1 for a wrong kind and -2 for no match.
TEST(BusHelpers, AmigoLookup) {
    JprLogCapture log;
    auto user = [](std::uint8_t h, const char* name) {
        return std::make_shared<JcsAmigo>(CHUM_OBJ_USER, CHUM_ST_ONLINE, false, filledHit(h), name, JcsAmigo::AppList(), 0);
    };
    auto machine = [](std::uint8_t h, const char* name) {
        return std::make_shared<JcsAmigo>(CHUM_OBJ_MACHINE, CHUM_ST_ONLINE, false, filledHit(h), name,
                                          JcsAmigo::AppList(), 1);
    };
    auto A = user(0xA0, "A"), A1 = machine(0xA1, "A1"), A2 = machine(0xA2, "A2"), B = user(0xB0, "B"),
         B1 = machine(0xB1, "B1");
    // The null entry sits before B, so searches for 0xB0, 0xB1 and 0xEE pass over it and log it,
    // while the one for 0xA2 ends earlier.
    const std::list<JcsAmigo::Ptr> list{A, A1, A2, nullptr, B, B1};
    struct Case {
        std::uint8_t hit;
        int result;
        JcsAmigo::Ptr machine, user;
    };
    const Case cases[] = {
        {0xB1, 2, B1, B}, {0xA2, 2, A2, A}, {0xB0, 1, nullptr, B}, {0xEE, -2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Both outputs start out set to A, which proves that the lookup clears them even when
        // nothing matches.
        JcsAmigo::Ptr m = A, u = A;
        // A different HIT object with the same bytes matches.
        EXPECT_EQ(JcsAmigo::lookupAmigoInfo(list, filledHit(c.hit), m, u), c.result) << int(c.hit);
        EXPECT_EQ(m, c.machine) << int(c.hit);
        EXPECT_EQ(u, c.user) << int(c.hit);
    }
    EXPECT_TRUE(log.contains("internal inconsistency: NULL Amigo"));

    JcsAmigo::Ptr m, u;
    // The user stands after the machine here. The walk goes backwards only, so A is not taken as
    // the owner: the result is 1 with the machine set and the user empty.
    EXPECT_EQ(JcsAmigo::lookupAmigoInfo({A1, A}, filledHit(0xA1), m, u), 1);
    EXPECT_EQ(m, A1);
    EXPECT_FALSE(u);
    EXPECT_TRUE(log.contains("orphaned Buddy without Pal: A1 (A1A1A1A1"));

    auto odd = std::make_shared<JcsAmigo>(static_cast<ChumObjType>(7), CHUM_ST_ONLINE, false, filledHit(0x77), "odd",
                                          JcsAmigo::AppList(), 0);
    // Kind 7 is neither user nor machine. The log shows 0 for it because toChumObjType turns
    // unknown numbers into CHUM_OBJ_NONE.
    EXPECT_EQ(JcsAmigo::lookupAmigoInfo({odd}, filledHit(0x77), m, u), -1);
    EXPECT_TRUE(log.contains("wrong Buddy Type: 77777777777777777777777777777777 (0)"));
}

// Checks the app search, the cell id, the printed cell and the policy rule.
TEST(BusHelpers, AppsCellsAndPolicies) {
    const std::list<JcsApp::Ptr> apps{JcsApp::create(filledHit(1), "one"), JcsApp::create(filledHit(2), "two")};
    ASSERT_TRUE(JcsApp::findApp(apps, filledHit(2)));
    EXPECT_EQ(JcsApp::findApp(apps, filledHit(2))->refNameStr(), "two");
    EXPECT_FALSE(JcsApp::findApp(apps, filledHit(3)));

    EXPECT_EQ(JcsAclCell::makeCellIdStr(*filledHit(1), *filledHit(2)), std::string(16, '\x01') + std::string(16, '\x02'));
    // The order of the two HITs is part of the id, so an app type and a user with exchanged values
    // do not collide.
    EXPECT_NE(JcsAclCell::makeCellIdStr(*filledHit(2), *filledHit(1)), JcsAclCell::makeCellIdStr(*filledHit(1), *filledHit(2)));
    JcsAclCell cell(filledHit(1), filledHit(2), JcsAclCell::POLICY_ALLOWED);
    EXPECT_EQ(cell.getCellIdStr(), JcsAclCell::makeCellIdStr(*filledHit(1), *filledHit(2)));

    std::ostringstream os;
    // The stream is set to hex beforehand so that the check below can tell whether operator<< put
    // the flags back.
    os << std::hex << std::uppercase;
    os << cell;
    EXPECT_EQ(os.str(), "App-Type-ID=01010101010101010101010101010101"
                            ", UID-HIT=02020202020202020202020202020202, Policy=1\n");
    EXPECT_TRUE(os.flags() & std::ios::hex) << "the stream's flags are kept";

    JprLogCapture log;
    const struct {
        int in;
        JcsAclCell::PolicyType out;
    } policies[] = {{0, JcsAclCell::POLICY_ASK}, {1, JcsAclCell::POLICY_ALLOWED}, {2, JcsAclCell::POLICY_DENIED},
                    {3, JcsAclCell::POLICY_ASK}, {-1, JcsAclCell::POLICY_ASK}, {255, JcsAclCell::POLICY_ASK}};
    // The parameter is an int, so -1 and 255 stay different numbers, and both fall to the default
    // case.
    for (const auto& p : policies) EXPECT_EQ(JcsAclCell::sgetPolicyType(p.in), p.out) << p.in;
    EXPECT_TRUE(log.contains("unknown policy id: 3"));
    EXPECT_TRUE(log.contains("unknown policy id: 255"));
    EXPECT_EQ(log.count("unknown policy id:"), 3u) << "only for 3, -1 and 255";
}

// Pins the values that hold before anything is filled in. An untouched buddy list has -2 in both
// numbers, unlike the 0 and 0 sent in the round trip.
TEST(BusHelpers, Defaults) {
    JcsAmigoList list;
    EXPECT_EQ(list.getFirst(), -2);
    EXPECT_EQ(list.getSecond(), -2);
    EXPECT_FALSE(list.getFlag());
    auto refusal = JcsB2FdoneAttach::create(std::string("no"));
    EXPECT_TRUE(refusal->refCookie().empty());
    EXPECT_FALSE(refusal->isNewSession());
    // With no lines at all, index 0 is already past the end.
    EXPECT_EQ(JcsB2Fevent().refMsgStr(0), "");
    EXPECT_EQ(toChumObjType(2), CHUM_OBJ_MACHINE);
    EXPECT_EQ(toChumObjType(5), CHUM_OBJ_NONE);
}

}  // namespace

TEST(BusHelpers, OwnVipsText) {
    using boost::asio::ip::make_address_v4;
    EXPECT_EQ(QbxUtils::ipAddrs2Str({}), "");
    EXPECT_EQ(QbxUtils::ipAddrs2Str({make_address_v4("10.0.0.1")}), "10.0.0.1");
    EXPECT_EQ(QbxUtils::ipAddrs2Str({make_address_v4("10.0.0.2"), make_address_v4("10.0.0.1")}),
              "10.0.0.2, 10.0.0.1");
}
