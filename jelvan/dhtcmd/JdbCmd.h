#pragma once
// One pending DHT operation: the request that was published and the caller's
// callback. A command is completed exactly once, by its response (doneOp) or
// without one (failOp: no store task took the request, no response before its
// deadline, or the dispatcher went away).
//
//   request             callback argument         type  delivers
//   JabDhtSaveReq       int                       1     the response's status
//   JabDhtLoadReq       GDatumQs_info             3     a new GDatumQs_info
//   JabDhtDtmSaveReq    int                       5     the response's status
//   JabDhtDtmLoadReq    list of datum strings     7     the response's list
//   JabAddMyHIReq       int                       9     the response's status
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "JabDhtMsgs.h"
#include "JchChannel.h"
#include "JdbTypes.h"
#include "JprLog.h"

namespace jelvan {

using JabChannel = jich::JchChannel<std::uint8_t>;
using JabPubber = JabChannel::Pubber;

class JdbCmd {
public:
    JdbCmd() = default;
    JdbCmd(const JdbCmd&) = delete;
    JdbCmd& operator=(const JdbCmd&) = delete;

    // Completes the command with its response: 0, or -1 for a response of
    // the wrong class (the callback is then not called).
    virtual int doneOp(const std::shared_ptr<const JabDhtResp>& resp) = 0;
    virtual std::int32_t getJoid() const = 0;
    virtual int getType() const = 0;
    virtual ~JdbCmd() = default;

    // Completes the command without a response: a save-type callback gets
    // status, a get a result without a datum list, a datum load an empty list.
    virtual void failOp(std::int32_t status) = 0;
    // Publishes the request on the bus (scope 2); the publisher's status.
    virtual jich::JchStatus publish(JabPubber& pubber) const = 0;
    // The request's key and subject HIT, for log lines.
    virtual std::string keyText() const = 0;
    virtual std::string subjectText() const = 0;

    // The time (dispatcher clock, ms) after which the command completes with
    // status 9; set once when it is filed.
    std::int64_t mDeadlineMs = 0;
};

template <class Req, class Arg>
class JdbCommand final : public JdbCmd {
public:
    using ReqPtr = std::shared_ptr<const Req>;
    using Callback = JprAsFuncV<Arg>;
    using CallbackPtr = std::shared_ptr<Callback>;
    using Ptr = std::shared_ptr<JdbCommand>;

    JdbCommand(const ReqPtr& req, const CallbackPtr& cb) : mqReq(req), mqCB(cb) {}
    static Ptr create(const ReqPtr& req, const CallbackPtr& cb) {
        if (!req) return Ptr();
        return std::make_shared<JdbCommand>(req, cb);
    }

    int doneOp(const std::shared_ptr<const JabDhtResp>& resp) override {
        if (!mqCB) return 0;
        if constexpr (std::is_same_v<Req, JabDhtLoadReq>) {
            auto load = std::dynamic_pointer_cast<const JabDhtLoadResp>(resp);
            if (!load) {
                JLOG_WARNING("illegal JabDhtResp type.\n");
                return -1;
            }
            auto gotums = std::make_shared<GDatumQs_info::GotumList>(load->refGotums());
            mqCB->execute(GDatumQs_info::create(gotums, static_cast<std::uint64_t>(load->getCTime()),
                                                load->getPutNoncesPtr()));
        } else if constexpr (std::is_same_v<Req, JabDhtDtmLoadReq>) {
            auto load = std::dynamic_pointer_cast<const JabDhtDtmLoadResp>(resp);
            if (!load) {
                JLOG_WARNING("illegal JabDhtDtmLoadResp type.\n");
                return -1;
            }
            mqCB->execute(load->refSilos());
        } else {
            mqCB->execute(resp ? resp->getStatus() : 0);
        }
        return 0;
    }

    void failOp(std::int32_t status) override {
        if (!mqCB) return;
        if constexpr (std::is_same_v<Req, JabDhtLoadReq>) {
            mqCB->execute(GDatumQs_info::create(nullptr, 0, nullptr));
        } else if constexpr (std::is_same_v<Req, JabDhtDtmLoadReq>) {
            mqCB->execute(JabStrList());
        } else {
            mqCB->execute(status);
        }
    }

    std::int32_t getJoid() const override { return mqReq->getJOID(); }
    int getType() const override {
        if constexpr (std::is_same_v<Req, JabAddMyHIReq>) {
            return 9;
        } else {
            return static_cast<int>(mqReq->getHdmType());
        }
    }
    jich::JchStatus publish(JabPubber& pubber) const override { return pubber.sendMsg<Req>(mqReq, jich::SCOPE_GLOBAL); }

    std::string keyText() const override {
        if constexpr (std::is_same_v<Req, JabAddMyHIReq>) {
            return mqReq->refDomainIdStr();
        } else if constexpr (std::is_same_v<Req, JabDhtDtmSaveReq>) {
            return mqReq->refDatumKeyStr();
        } else {
            return mqReq->refKeyStr();
        }
    }
    std::string subjectText() const override {
        if constexpr (std::is_same_v<Req, JabAddMyHIReq> || std::is_same_v<Req, JabDhtDtmSaveReq>) {
            return "N/A";
        } else {
            return jdbHitText(mqReq->refSubjectHITPtr());
        }
    }

    const ReqPtr& refReqPtr() const { return mqReq; }

private:
    ReqPtr mqReq;
    CallbackPtr mqCB;
};

using JdbPutCmd = JdbCommand<JabDhtSaveReq, int>;
using JdbGetCmd = JdbCommand<JabDhtLoadReq, GDatumQs_info::ConstPtr>;
using JdbDtmSaveCmd = JdbCommand<JabDhtDtmSaveReq, int>;
using JdbDtmLoadCmd = JdbCommand<JabDhtDtmLoadReq, JabStrList>;
using JdbAddMyHICmd = JdbCommand<JabAddMyHIReq, int>;

}  // namespace jelvan
