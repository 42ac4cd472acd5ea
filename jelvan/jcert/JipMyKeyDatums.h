#pragma once
// The two key datums that publish an own identity (JdbKeyDatums.h gives
// their keys, values and annexes), saved, updated and removed through the
// DHT command client with the identity as putter.
//
// saveKeyDatums puts both and keeps them only together: when one of them is
// not stored the other is removed again. A private-key datum is published
// only under a non-empty passphrase. Removals carry TTL kKeyDatumRemovalTtlSec;
// removing every own datum of a key carries the annex "PubNPriv".
//
// Every operation waits on result pipes that completions fill on "DHT Cmd
// Dispatcher Facade"; called on that thread, on "PIF Facade" or on "JCERT
// thread" it refuses at once (logged).
#include <cstdint>
#include <memory>
#include <string>

#include "JdbTypes.h"
#include "JipMyHostID.h"
#include "PipeTObj.h"

namespace jelvan {

// What a save or removal completion reports: the datum's key and the status
// (1 stored or removed, anything else the DHT's error).
struct status_jdbsave {
    using Ptr = std::shared_ptr<const status_jdbsave>;
    using KeyPtr = std::shared_ptr<const std::string>;
    status_jdbsave(const KeyPtr& k, int s) : key(k), status(s) {}
    virtual ~status_jdbsave() = default;
    static Ptr create(const KeyPtr& key, int status) { return std::make_shared<status_jdbsave>(key, status); }
    const KeyPtr key;
    const int status;
};

// The DHT command client as the key-datum operations use it. The default
// forwards to JfsDhtCmd; tests wrap it to make one posting fail.
class JipKeyDatumsDht {
public:
    using StatusCB = std::shared_ptr<JdbStatusCB>;
    virtual ~JipKeyDatumsDht() = default;
    virtual int put(const JdbHitCPtr& putter, const std::string& key, const std::string& value,
                    const std::string& annex, std::int32_t nonce, std::uint32_t ttlSec, const StatusCB& cb);
    virtual int removeMyDatum(const JipMyHostID::ConstPtr& me, const std::string& key, const std::string& value,
                              std::int32_t nonce, const std::string& annex, std::uint32_t ttlSec,
                              const StatusCB& cb);
    virtual int removeAllGotBySelf(const JdbHitCPtr& me, const std::string& key, const std::string& annex,
                                   std::uint32_t ttlSec, const StatusCB& cb);
    static JipKeyDatumsDht& sref();
};

class JipMyKeyDatums {
public:
    using StatusPipe = PipeTObj<status_jdbsave::Ptr>;
    using IntPipe = PipeTObj<int>;

    // 0 both saved; -4 no status pipe; -5 a private key under an empty
    // passphrase (refused, nothing sent); -6 called on a thread that must
    // not wait; -10 no public key text (the private-key put went out);
    // -11 the private-key put could not be posted; -20 no exported private
    // key; -21 the public-key put could not be posted (the private-key datum
    // was removed again); -30 a status missing or not 1 (the other datum was
    // removed again). waitSec bounds each status; emptyPrivKeyDatum puts a
    // private-key datum without the key.
    static int saveKeyDatums(const JipMyHostID::ConstPtr& me, const std::string& passphrase, int waitSec,
                             bool emptyPrivKeyDatum, JipKeyDatumsDht& dht = JipKeyDatumsDht::sref());
    // 0 both removed; -4, -6 as above; -10 / -20 the public / private removal
    // could not be posted; -30 a status missing or not 1.
    static int removeKeyDatums(const JipMyHostID::ConstPtr& me, int waitSec,
                               JipKeyDatumsDht& dht = JipKeyDatumsDht::sref());
    // Blocking single-datum operations: 0 when the DHT stored or removed, else -1.
    static int updatePrivKeyDatum(const JipMyHostID::ConstPtr& me, const std::string& passphrase, int waitSec);
    static int updatePubKeyDatum(const JipMyHostID::ConstPtr& me, int waitSec);
    static int removePrivKeyDatum(const JipMyHostID::ConstPtr& me, int waitSec);
    // Posts the removal of my datum (key, value, nonce 0) with annex; the
    // code comes into pipe. The posting result (negative: nothing posted).
    static int post2RemoveDatum(const JipMyHostID::ConstPtr& me, const status_jdbsave::KeyPtr& key,
                                const std::string& value, const std::string& annex,
                                const std::shared_ptr<IntPipe>& pipe, JipKeyDatumsDht& dht = JipKeyDatumsDht::sref());

    // Completions, on the command facade's thread.
    static void done_SaveDatum(int status, const status_jdbsave::KeyPtr& key, const std::shared_ptr<StatusPipe>& pipe);
    static void done_RemoveGotDatums(int status, const status_jdbsave::KeyPtr& key,
                                     const std::shared_ptr<StatusPipe>& pipe);
    static void done_RemoveDatum(int code, const status_jdbsave::KeyPtr& key, const std::shared_ptr<IntPipe>& pipe);
};

}  // namespace jelvan
