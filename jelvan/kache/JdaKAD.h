#pragma once
// The cache's record of one followed DHT key. When an identity starts to
// follow the key, the record puts an observe datum (kept alive by renewal)
// that asks the storing peers to write new datums of the key through to us,
// and a follow datum that names the follower; it then loads the key's datums
// and its follow datums, keeps as files those written by an enlisted writer
// and all removals, and checks the files against the DHT: expired files and
// files of writers no longer enlisted are deleted, cached datums the DHT did
// not return are saved back.
//
// Nothing is cached or saved back before it is verified: the datum's
// signature against its creator's HOST_ID, the creator's HIT against the
// datum's putter, and a removal's token against every cached put it names.
//
// Everything runs on the cache's worker thread ("KACHE thread"): the
// record's functions and every callback it hands to the DHT command client
// (bound to that thread, holding the record weakly). No lock is taken.
//
// Status: 1 made -> 2 follow datum posted -> 3 loading -> 4 saving back -> 5 in step.
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "JabStrList.h"
#include "JasClock.h"
#include "JdaDtmFile.h"
#include "JipMyHostID.h"
#include "JpsThread.h"
#include "JprAsFunc.h"

namespace jelvan {

class JdaKAD {
public:
    using Ptr = std::shared_ptr<JdaKAD>;
    using WPtr = std::weak_ptr<JdaKAD>;
    using CallbackPtr = std::shared_ptr<JprAsFunc1<int>>;
    using MyHIPtr = JipMyHostID::ConstPtr;

    enum KADStatus : std::int32_t {
        KAD_MADE = 1,
        KAD_FOLLOWING = 2,
        KAD_LOADING = 3,
        KAD_SAVING = 4,
        KAD_IN_STEP = 5,
    };

    // The results of addDtmFile.
    enum AddResult : int {
        ADD_OK = 0,
        ADD_HELD = 1,             // a file with that birthmark is held
        ADD_EXPIRED = 2,          // expired: its file deleted
        ADD_PUT_OF_REMOVAL = 3,   // a permanent put whose removal is held
        ADD_REMOVAL_OF_PUT = 4,   // a removal of a permanent put that is held
        ADD_BAD_TOKEN = 5,        // a removal whose token removes none of the puts it names
    };

    struct BMARK {};
    struct PNVK {};
    using FileTable = boost::multi_index::multi_index_container<
        JdaDtmFile::Ptr,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<
                boost::multi_index::tag<BMARK>,
                boost::multi_index::const_mem_fun<JdaDtmFile, const std::string&, &JdaDtmFile::refBMarkStr>>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<PNVK>,
                boost::multi_index::const_mem_fun<JdaDtmFile, std::uint32_t, &JdaDtmFile::getHash4PNVK>>>>;

    // Writers ordered by their HIT bytes, an empty pointer after every identity.
    struct less4TPtr {
        bool operator()(const JipHostID::ConstPtr& a, const JipHostID::ConstPtr& b) const;
    };
    using WriterSet = std::set<JipHostID::ConstPtr, less4TPtr>;

    // The record of key, owned by the manager; own is the machine's identity,
    // dir the cache directory. Empty when no renewal timer can be made.
    static Ptr create(const std::string& key, const MyHIPtr& own, const JpsThread::Ptr& thread,
                      const JasClock::Ptr& clock, const std::string& dir);
    JdaKAD(const JdaKAD&) = delete;
    JdaKAD& operator=(const JdaKAD&) = delete;
    virtual ~JdaKAD();

    // 0 posted, 1 already followed by that identity (callback gets 2), -1 a
    // second follow-up of the key, or the negative post result (callback gets 27).
    static int addFollowUp(const WPtr& self, const MyHIPtr& follower, const CallbackPtr& cb);
    static int do_ObserveAllWriters(const WPtr& self, bool force);
    static int do_DtmLoadFromJdb(const WPtr& self);

    static void done_Observe(const WPtr& self, int status);
    static void observe_timeout(const WPtr& self, int errorCode);
    static void done_AddFollower(const WPtr& self, const CallbackPtr& cb, int status);
    static int done_DtmLoadFromJdb(const WPtr& self, const JabStrList& silos);

    // Merge and sync (JdaKADMerge.cpp).
    int addDtmFile(const JdaDtmFile::Ptr& file);
    static int writtenThru_OfNewDatum(const WPtr& self, const std::shared_ptr<JtvVal_DHT_DATUM>& datum,
                                      const std::shared_ptr<JtvVal_HOST_ID>& creator);
    static int check_SyncBits(const WPtr& self);
    static int done_DtmSave2Jdb(const WPtr& self, int status);

    const std::string& refDtmKeyStr() const { return mKey; }
    KADStatus getStatus() const { return mStatus; }
    std::int16_t getPendingFollowPuts() const { return mPendingFollowPuts; }
    std::int16_t getPendingLoads() const { return mPendingLoads; }
    std::int16_t getPendingSaves() const { return mPendingSaves; }
    const FileTable& refFiles() const { return mFiles; }
    const WriterSet& refWriters() const { return mWriterHIQs; }
    const JasClockTimer::Ptr& refRenewalTimer() const { return mqRenewalTimer; }
    void toStream(std::ostream& os) const;

private:
    JdaKAD(const std::string& key, const MyHIPtr& own, const JpsThread::Ptr& thread, const JasClock::Ptr& clock,
           const std::string& dir);

    // Whether the datum may enter the cache: creator parsed, its HIT the
    // putter's, the signature valid. Logs the refusal.
    bool verifyDatum(const JtvVal_DHT_DATUM& datum, const JipHostID::ConstPtr& creator, const char* where) const;
    // For a removal: false when puts with its PNVK hash are held and its
    // token removes none of them.
    bool removalMatchesHeldPuts(const JtvVal_DHT_DATUM& removal) const;
    static bool tokenRemoves(const JdaDtmFile& removal, const JdaDtmFile& put);
    bool isEnlisted(const JipHostID::ConstPtr& creator) const { return mWriterHIQs.count(creator) > 0; }
    void eraseFile(const JdaDtmFile::Ptr& file);

    std::string mKey;
    KADStatus mStatus = KAD_MADE;
    std::int16_t mPendingFollowPuts = 0;
    std::int16_t mPendingLoads = 0;
    std::int16_t mPendingSaves = 0;
    JasClockTimer::Ptr mqRenewalTimer;
    MyHIPtr mqOwn;
    WriterSet mWriterHIQs;
    FileTable mFiles;
    JpsThread::Ptr mqThread;
    JasClock::Ptr mqClock;
    std::string mDir;
};

}  // namespace jelvan
