#pragma once
// The app network manager's channel ends and listeners behind the
// QaiSocket/QaiListener interfaces the plug-ins hold.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "QaiSocket.h"

namespace jelvan {

class QasNetImpl;

class QasSockImpl : public QaiSocket {
public:
    using Ptr = std::shared_ptr<QasSockImpl>;

    // Empty (logged) when it cannot be made.
    static Ptr create(const HitPtr& atid, const HitPtr& localHIT, std::uint16_t localPort, const HitPtr& remoteHIT,
                      std::uint16_t remotePort, const std::weak_ptr<QasNetImpl>& net, QaiConnectCB onConnect,
                      QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError, bool progress);
    // The key of an end: local port as four lower-case hex digits, remote
    // port as hex without padding, then the raw bytes of ATID, local HIT and
    // remote HIT.
    static std::string createSessIdStr(const HitPtr& atid, const HitPtr& localHIT, std::uint16_t localPort,
                                       const HitPtr& remoteHIT, std::uint16_t remotePort);
    // A printable form of a session id (ports text, then the raw bytes as hex).
    static std::string sessIdHex(const std::string& sessId);

    int send(const std::string& data, QaiSentCB sent) override;
    int close() override;
    bool operator==(const QaiSocket& other) const override;
    const HitPtr& refATIDPtr() const override { return mATID; }
    const HitPtr& refLocalHITPtr() const override { return mLocalHIT; }
    const HitPtr& refRemoteHITPtr() const override { return mRemoteHIT; }
    const std::string& refSessIdStr() const override { return mSessId; }
    void toStream(std::ostream& os) const override;
    std::string toString() const;

    std::uint16_t getLocalPort() const { return mLocalPort; }
    std::uint16_t getRemotePort() const { return mRemotePort; }
    bool hasProgress() const { return mProgress; }
    // The buddy has answered this end's open request (either way).
    bool isAnswered() const { return mAnswered; }
    void setAnswered() { mAnswered = true; }

    int doneConnect();
    int doneRecv(const std::string& data);
    int doneClose();
    int doneError(int error);

private:
    QasSockImpl(const HitPtr& atid, const HitPtr& localHIT, std::uint16_t localPort, const HitPtr& remoteHIT,
                std::uint16_t remotePort, const std::weak_ptr<QasNetImpl>& net, QaiConnectCB onConnect,
                QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError, bool progress);
    // With the manager gone: logged, ESHUTDOWN to the error callback, 0.
    int managerGone();

    HitPtr mATID;
    HitPtr mLocalHIT;
    std::uint16_t mLocalPort;
    HitPtr mRemoteHIT;
    std::uint16_t mRemotePort;
    std::string mSessId;
    QaiConnectCB mConnectCB;
    QaiRecvCB mRecvCB;
    QaiCloseCB mCloseCB;
    QaiErrorCB mErrorCB;
    bool mProgress;
    bool mAnswered = false;
    std::weak_ptr<QasNetImpl> mNet;
    std::weak_ptr<QasSockImpl> mSelf;
};

class QasListnrImpl : public QaiListener {
public:
    using Ptr = std::shared_ptr<QasListnrImpl>;
    using HitPtr = std::shared_ptr<const JipHIT>;

    static Ptr createAndAccept(const HitPtr& atid, QaiAcceptCB onAccept, const std::weak_ptr<QasNetImpl>& net,
                               QaiRecvCB onRecv, QaiCloseCB onClose, QaiErrorCB onError);
    // Makes the accepting end of a channel and hands it to the accept
    // callback; empty when the manager is gone or no socket can be made.
    QasSockImpl::Ptr doneAccept(const HitPtr& remoteHIT, std::uint16_t remotePort, const HitPtr& localHIT,
                                std::uint16_t localPort, const std::string& payload);

    const HitPtr& refATIDPtr() const { return mATID; }
    void toStream(std::ostream&) const override {}

private:
    QasListnrImpl(const HitPtr& atid, QaiAcceptCB onAccept, const std::weak_ptr<QasNetImpl>& net, QaiRecvCB onRecv,
                  QaiCloseCB onClose, QaiErrorCB onError);

    HitPtr mATID;
    QaiAcceptCB mAcceptCB;
    std::weak_ptr<QasNetImpl> mNet;
    QaiRecvCB mRecvCB;
    QaiCloseCB mCloseCB;
    QaiErrorCB mErrorCB;
};

}  // namespace jelvan
