// The application-bus messages in the one-byte width: golden bytes of a
// request and a response, round trips of all twelve and the got datum,
// computed statuses, and the registration.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "JprCrypto.h"
#include "JprHexText.h"
#include "JabBuddyMsgs.h"
#include "JabDhtMsgs.h"
#include "JchCatalog.h"
#include "JchMsg.h"
#include "JdbGotum.h"
#include "JipTestKit.h"
#include "JprLogCapture.h"

using namespace jelvan;
using namespace jich;
using jelvan::testsupport::JprLogCapture;

namespace {
using jelvan::testsupport::hex;

using IdT = std::uint8_t;
using MsgPtr = std::shared_ptr<const JchMsgI<IdT>>;
template <class P>
using Carrier = JchMsgUsr<IdT, P>;

std::shared_ptr<JzaArchBinInfo<IdT>> busPair() {
    auto info = JzaArchBinInfo<IdT>::create();
    info->registerSerableClass<JchMsgI<IdT>>();
    info->registerSerableClass<JchMsgSys<IdT>>();
    info->registerSerableClass<JchMsgSysRSub<IdT>>();
    info->registerSerableClass<JchMsgSysRUnsub<IdT>>();
    EXPECT_EQ(registerAllSerablePayloads(*info, 0), 0);
    return info;
}

template <class P>
std::string write(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const std::shared_ptr<P>& p) {
    MsgPtr msg = std::make_shared<Carrier<P>>(p);
    std::stringbuf buf(std::ios::out | std::ios::binary);
    JzaOutArchBin<IdT> ar(info, &buf);
    gfSerialize(ar, msg, 0);
    return buf.str();
}

template <class P>
std::shared_ptr<const P> roundTrip(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, const std::shared_ptr<P>& p) {
    const std::string bytes = write(info, p);
    std::stringbuf buf(bytes, std::ios::in | std::ios::binary);
    JzaInArchBin<IdT> ar(info, &buf);
    MsgPtr back;
    gfSerialize(ar, back, 0);
    EXPECT_EQ(buf.in_avail(), 0);
    EXPECT_EQ(back->refTopic(), (JzaTTraits<P, IdT>::srefStaticTID()));
    return Carrier<P>::getPayloadPtr(back);
}

using hiptest::filledHit;

std::string hitBytes(std::uint8_t fill) {
    std::string out = "30 14 00 00 00 10";
    char b[8];
    std::snprintf(b, sizeof(b), "%02X", fill);
    for (int i = 0; i < 16; ++i) out += std::string(" 03 ") + b;
    return out;
}

TEST(AppBusGolden, LoadRequestAndSaveResponse) {
    auto info = busPair();
    EXPECT_EQ(hex(write(info, JabDhtLoadReq::create(2, filledHit(0xAB), "ab"))),
              "73 50 72 08 00 00 00 02 " + hitBytes(0xAB) + " 20 00 02 61 62");
    EXPECT_EQ(hex(write(info, JabDhtSaveResp::create(2, -1))), "71 50 70 08 00 00 00 02 08 FF FF FF FF");
}

TEST(AppBusGolden, BuddyStatusAndDatumStrings) {
    auto info = busPair();
    EXPECT_EQ(hex(write(info, JabBuddyStatus::create(filledHit(1), filledHit(2), LINK_STATUS_UP))),
              "69 50 68 " + hitBytes(1) + " " + hitBytes(2) + " 08 00 00 00 01");
    JabStrList silos{std::make_shared<std::string>("ab"), std::make_shared<std::string>("")};
    EXPECT_EQ(hex(write(info, JabDhtDtmLoadResp::create(-274, silos))),
              "79 50 78 08 FF FF FE EE 22 00 02 20 00 02 61 62 20 00 00");
}

TEST(AppBusRoundTrip, AllMessages) {
    auto info = busPair();

    auto control = roundTrip(info, JabBuddyControl::create(BCTL_VIPUPDATE, {0x0A000001u, 0x0A000002u}, filledHit(1), filledHit(2)));
    EXPECT_EQ(control->getKind(), BCTL_VIPUPDATE);
    EXPECT_EQ(control->refVIPs(), (std::vector<std::uint32_t>{0x0A000001u, 0x0A000002u}));
    EXPECT_EQ(*control->refPeerHITPtr(), *filledHit(1));
    EXPECT_EQ(*control->refMyHITPtr(), *filledHit(2));

    auto status = roundTrip(info, JabBuddyStatus::create(filledHit(3), filledHit(4), LINK_STATUS_DOWN));
    EXPECT_EQ(status->getLinkStatus(), LINK_STATUS_DOWN);
    EXPECT_EQ(*status->refPeerHITPtr(), *filledHit(3));

    JprLogCapture log;
    auto dtmSave = roundTrip(info, JabDhtDtmSaveReq::create(5, "key", std::string("\0silo", 5)));
    EXPECT_EQ(dtmSave->getHdmType(), JAB_DHT_DTM_SAVE_REQ);
    EXPECT_EQ(dtmSave->getJOID(), 5);
    EXPECT_EQ(dtmSave->refDatumKeyStr(), "key");
    EXPECT_EQ(dtmSave->refDatumSiloStr(), std::string("\0silo", 5));
    EXPECT_FALSE(dtmSave->refSubjectHITPtr());
    EXPECT_EQ(dtmSave->refKeyStr(), "");
    EXPECT_EQ(log.count("N/A"), 2u);

    auto dtmSaveResp = roundTrip(info, JabDhtDtmSaveResp::create(5, 1));
    EXPECT_EQ(dtmSaveResp->getHdmType(), JAB_DHT_DTM_SAVE_RESP);
    EXPECT_EQ(dtmSaveResp->getStatus(), 1);

    // A removal: nonce -1, the removal token as the value, no creation time.
    auto save = roundTrip(info, JabDhtSaveReq::create(6, filledHit(5), "%TP$topic", "token", -1, "annex", 172800, ""));
    EXPECT_EQ(save->getHdmType(), JAB_DHT_SAVE_REQ);
    EXPECT_EQ(save->getJOID(), 6);
    EXPECT_EQ(*save->refSubjectHITPtr(), *filledHit(5));
    EXPECT_EQ(save->refKeyStr(), "%TP$topic");
    EXPECT_EQ(save->refValueStr(), "token");
    EXPECT_EQ(save->getNonce(), -1);
    EXPECT_EQ(save->refAnnexStr(), "annex");
    EXPECT_EQ(save->getTTL(), 172800u);
    EXPECT_EQ(save->refCTimeStr(), "");
    auto timed = roundTrip(info, JabDhtSaveReq::create(7, filledHit(5), "k", "v", 3, "", 60, "20100305T090703"));
    EXPECT_EQ(timed->refCTimeStr(), "20100305T090703");

    auto saveResp = roundTrip(info, JabDhtSaveResp::create(6, 9));
    EXPECT_EQ(saveResp->getJOID(), 6);
    EXPECT_EQ(saveResp->getStatus(), 9);

    auto load = roundTrip(info, JabDhtLoadReq::create(8, JipHIT::srefKeyZeroPtr(), "MID-x"));
    EXPECT_EQ(load->getHdmType(), JAB_DHT_LOAD_REQ);
    EXPECT_TRUE(load->refSubjectHITPtr()->isZero());
    EXPECT_EQ(load->refKeyStr(), "MID-x");

    auto gotum = JdbGotum::create("fp", 0x01020304u, 1234567890123LL, 60, 3, filledHit(6), "k", "v", "a", 5, "sig");
    auto loadResp = roundTrip(info, JabDhtLoadResp::create(8, {gotum, JdbGotum::create("", 0, 0, 0, -1, filledHit(7), "",
                                                                                       "", "", 0, "")},
                                                           {5, 3}));
    EXPECT_EQ(loadResp->getStatus(), 1);
    ASSERT_EQ(loadResp->refGotums().size(), 2u);
    const auto& g = *loadResp->refGotums().front();
    EXPECT_EQ(g.ref2FprtStr(), "fp");
    EXPECT_EQ(g.hash4PNVK(), 0x01020304u);
    EXPECT_EQ(g.get2CTime(), 1234567890123LL);
    EXPECT_EQ(g.getTTL(), 60u);
    EXPECT_EQ(g.getExpTime(), 1234567890123LL + 60000000LL);
    EXPECT_EQ(g.getNonce(), 3);
    EXPECT_EQ(*g.refPutterHITPtr(), *filledHit(6));
    EXPECT_EQ(g.refValueStr(), "v");
    EXPECT_EQ(g.getSigAlgorithm(), 5);
    EXPECT_EQ(g.refSignatureStr(), "sig");
    EXPECT_EQ(*loadResp->getPutNoncesPtr(), (std::set<std::uint32_t>{3, 5}));
    EXPECT_GT(loadResp->getCTime(), 0);

    auto dtmLoad = roundTrip(info, JabDhtDtmLoadReq::create(9, filledHit(8), "k"));
    EXPECT_EQ(dtmLoad->getHdmType(), JAB_DHT_DTM_LOAD_REQ);

    auto dtmLoadResp = roundTrip(info, JabDhtDtmLoadResp::create(9, {std::make_shared<std::string>("silo")}));
    EXPECT_EQ(dtmLoadResp->getStatus(), 1);
    EXPECT_EQ(*dtmLoadResp->refSilos().front(), "silo");

    auto addHI = roundTrip(info, JabAddMyHIReq::create(10, "dom.id", "-----BEGIN ENCRYPTED PRIVATE KEY-----", "pp"));
    EXPECT_EQ(addHI->getJOID(), 10);
    EXPECT_EQ(addHI->refDomainIdStr(), "dom.id");
    EXPECT_EQ(addHI->refPassPhraseStr(), "pp");

    auto addHIResp = roundTrip(info, JabAddMyHIResp::create(10, 15));
    EXPECT_EQ(addHIResp->getHdmType(), JAB_DHT_SAVE_RESP);
    EXPECT_EQ(addHIResp->getStatus(), 15);
}

TEST(AppBusMessages, IdentityHandedInProcessNeverReachesTheWire) {
    auto info = busPair();
    JprCrypto::setupOpenSSL();
    const auto me = JipMyHostID::createRandom(64, ALG_RSA, 2, "", "inproc.appbus.test");
    ASSERT_TRUE(me);
    auto req = JabAddMyHIReq::create(11, me);
    EXPECT_EQ(req->refMyHIPtr().get(), me.get());
    EXPECT_EQ(req->refDomainIdStr(), "inproc.appbus.test");
    EXPECT_EQ(req->refKeyTextStr(), "");
    EXPECT_EQ(req->refPassPhraseStr(), "");
    // Written by a bridge: the fields only, no key material of any kind.
    const std::string bytes = write(info, req);
    EXPECT_EQ(bytes.find("PRIVATE"), std::string::npos);
    auto back = roundTrip(info, req);
    EXPECT_EQ(back->refDomainIdStr(), "inproc.appbus.test");
    EXPECT_FALSE(back->refMyHIPtr());
    EXPECT_EQ(back->refKeyTextStr(), "");
}

TEST(AppBusMessages, ComputedStatusesAndDefaults) {
    EXPECT_EQ(JabDhtLoadResp::create(1, {}, {})->getStatus(), 22);
    EXPECT_EQ(JabDhtDtmLoadResp::create(1, {})->getStatus(), 22);
    auto removal = JdbGotum::create("", 0, 0, 0, -1, filledHit(1), "", "", "", 0, "");
    EXPECT_TRUE(JabDhtLoadResp::create(kJabJoidSubNotify, removal)->getPutNoncesPtr()->empty())
        << "a negative nonce joins no set";
    auto put = JdbGotum::create("", 0, 0, 0, 4, filledHit(1), "", "", "", 0, "");
    EXPECT_EQ(*JabDhtLoadResp::create(kJabJoidSubNotify, put)->getPutNoncesPtr(), (std::set<std::uint32_t>{4}));
    JdbGotum fresh;
    EXPECT_EQ(fresh.hash4PNVK(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.getSigAlgorithm(), 15);
    EXPECT_EQ(fresh.getExpTime(), std::numeric_limits<std::int64_t>::max()) << "a time to live of 0 never expires";
}

TEST(AppBusRegistration, OrderAndRefusals) {
    auto info = JzaArchBinInfo<IdT>::create();
    EXPECT_EQ(registerAllSerablePayloads(*info, 0), 0);
    EXPECT_EQ(info->refWriterTypeInfo().size(), 28u) << "12 payloads, 12 carriers, 4 field types";
    EXPECT_EQ(info->refReaderTypeInfo().lookup_HTI(105)->refTypeName(), "jelvan::JabBuddyStatus_Carrier");
    for (unsigned id : {48u, 201u, 202u, 32u}) EXPECT_TRUE(info->refReaderTypeInfo().lookup_HTI(id)) << id;

    JprLogCapture log;
    EXPECT_EQ(registerAllSerablePayloads(*info, 0), -1) << "the same table twice fails on the first payload";
    EXPECT_TRUE(log.contains("Return Error: error registering Payload; dup TypeID: 102."));

    auto hitTaken = JzaArchBinInfo<IdT>::create();
    hitTaken->registerSerableClass<JipHIT>();
    EXPECT_EQ(registerAllSerablePayloads(*hitTaken, 0), -2);
    EXPECT_TRUE(log.contains("Return Error: error registering SerClass; dup TypeID: 48."));
    EXPECT_EQ(hitTaken->refReaderTypeInfo().size(), 25u) << "all 24 pairs, then the stop before JdbGotum";
    EXPECT_FALSE(hitTaken->refReaderTypeInfo().lookup_HTI(201));
}

}  // namespace
