// The facade's life cycle, its operation ids and the posting of dispatcher
// work. The operations themselves: JfsDhtCmdDatums.cpp (single datums),
// JfsDhtCmdTopics.cpp (topics, observation, access lists), JfsDhtCmdValues.cpp
// (datum values), JfsDhtCmdWaited.cpp (blocking calls).
#include "JfsDhtCmd.h"

namespace jelvan {

// The fetched value is the one before the increment, so adding 1 gives this call its own number: a
// start of 1 yields 2 first. A call that draws 0xFFFFFEED draws again, gets 0xFFFFFEEE, and with
// no other caller in between returns 0xFFFFFEEF (-273). Relaxed order is enough because only the
// uniqueness of the number matters; it publishes no other data.
std::int32_t JdbJoidCounter::next() {
    for (;;) {
        const std::uint32_t id = mValue.fetch_add(1, std::memory_order_relaxed) + 1;
        if (id != kJdbJoidSubNotify && id != kJdbJoidWriteThrough) return static_cast<std::int32_t>(id);
    }
}

std::int32_t JfsDhtCmd::get_next_JOID() {
    // Never deleted, so ids can still be drawn while the process's static objects are being
    // destroyed.
    static JdbJoidCounter* const counter = new JdbJoidCounter(kJdbJoidCounterStart);
    return counter->next();
}

const std::string& JfsDhtCmd::srefNameStr() {
    static const std::string* const name = new std::string("DHT Cmd Dispatcher Facade");
    return *name;
}

JpcSimpleFSM<DhtStateType>::Table JfsDhtCmd::buildDhtStateFlowTable() {
    return JpcSimpleFSM<DhtStateType>::buildTable(4, {{DHT_STATE_CONSTRUCTED, DHT_STATE_READY},
                                                      {DHT_STATE_CONSTRUCTED, DHT_STATE_DESTROYED},
                                                      {DHT_STATE_READY, DHT_STATE_DESTROYED},
                                                      {DHT_STATE_DESTROYED, DHT_STATE_CONSTRUCTED}});
}

JfsDhtCmd::JfsDhtCmd(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel, const JasClock::Ptr& clock)
    : JfsFacade(thread, DHT_STATE_CONSTRUCTED, buildDhtStateFlowTable()),
      mqChannel(channel),
      mqDispatcher(JdbCmdDispatcher::create(thread, channel, clock)) {}

JfsDhtCmd::~JfsDhtCmd() {
    update_MyState(DHT_STATE_DESTROYED);
    // The dispatcher completes its pending commands as it goes.
    mqDispatcher.reset();
    mqChannel.reset();
}

JfsDhtCmd::Ptr JfsDhtCmd::create(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel) {
    return create(thread, channel, JasClock::Ptr());
}

JfsDhtCmd::Ptr JfsDhtCmd::create(const JpsThread::Ptr& thread, const JabChannel::Ptr& channel,
                                 const JasClock::Ptr& clock) {
    Ptr facade(new JfsDhtCmd(thread, channel, clock));
    // The constructor cannot report a failed dispatcher, so it is checked here, before state 2;
    // the posted work relies on it being there.
    if (!facade->mqDispatcher) {
        JLOG_ERROR("cannot create the command dispatcher of %s", srefNameStr());
        return Ptr();
    }
    facade->update_MyState(DHT_STATE_READY);
    return facade;
}

JfsDhtCmd::Ptr JfsDhtCmd::createSlaveBus(const JpsThread::Ptr& thread, const std::string& host, std::uint16_t port) {
    const std::string name = srefNameStr() + " Slave Bus";
    JabChannel::Ptr channel = JabChannel::createSlave(name.c_str(), thread, host, port);
    if (!channel) {
        JLOG_RETURN_ERROR("unable to create Slave bus for %s (%s:%d)", srefNameStr(), host, port);
        return Ptr();
    }
    return create(thread, channel);
}

int JfsDhtCmd::post2run_4Dispatcher(const DispatcherFunc& func) {
    // func is captured by value because the caller may have returned before it runs. The result
    // tells only whether the posting worked.
    return post2run([func](const Ptr& self) { self->run_4Dispatcher(func); });
}

int JfsDhtCmd::run_4Dispatcher(const DispatcherFunc& func) {
    // This copy keeps the dispatcher alive until func returns, even if the facade lets go of it
    // meanwhile.
    const DispatcherPtr dispatcher = mqDispatcher;
    func(dispatcher);
    return 0;
}

int JfsDhtCmd::sendCmd(const std::shared_ptr<JdbCmd>& cmd) {
    // The status of doSend is dropped here; a request nobody took reaches the caller as status 9
    // through the command.
    return post2run_4Dispatcher([cmd](const DispatcherPtr& d) { d->doSend(cmd); });
}

std::shared_ptr<JdbStatusCB> JfsDhtCmd::onFacadeThread(const std::function<void(int)>& f) {
    return JdbStatusCB::create(sgetWorkThrdPtr(), f);
}

}  // namespace jelvan
