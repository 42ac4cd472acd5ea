#pragma once
// One cached datum and its file in the cache directory. The file is the
// stored-datum string (the DHT_DATUM parameter, then the creator's HOST_ID
// parameter, both padded) followed by three meta bytes: the one-byte archive
// of JdaDFMeta (0xD3, the bool kind 0x01, then 0x01 or 0x00). The cache only
// writes and deletes these files; it never reads one back.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "JdaConstants.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"
#include "JzaTypeInfo.h"

namespace jelvan {

class JdaDtmFile {
public:
    using Ptr = std::shared_ptr<JdaDtmFile>;
    using DatumPtr = std::shared_ptr<JtvVal_DHT_DATUM>;
    using CreatorPtr = std::shared_ptr<JtvVal_HOST_ID>;

    enum MergeStatus : std::int32_t {
        MERGE_NOT_SEEN = 1,  // not seen in the DHT since the load began
        MERGE_SEEN = 2,      // returned by the DHT, or made from a loaded or written-through datum
    };

    // The part of a file that is not a parameter.
    class JdaDFMeta {
    public:
        JdaDFMeta() = default;
        explicit JdaDFMeta(bool ppdWithRd) : isPPDwRD(ppdWithRd) {}
        static const std::uint8_t& staticTypeID() {
            static const std::uint8_t id = kJdaMetaTypeId;
            return id;
        }
        static const std::string& srefClassName() {
            static const std::string name("jelvan_JdaDFMeta_Class");
            return name;
        }
        template <class Archive>
        void serialize(Archive& ar, const unsigned int) {
            ar & isPPDwRD;
        }
        // A permanent put whose removal is cached too: never saved back.
        bool isPPDwRD = false;
    };

    JdaDtmFile(std::string path, const DatumPtr& datum, const CreatorPtr& creator, bool isPPDwRD);
    JdaDtmFile(const JdaDtmFile&) = delete;
    JdaDtmFile& operator=(const JdaDtmFile&) = delete;
    virtual ~JdaDtmFile() = default;

    // The object for a datum in dir; its file is written unless one exists
    // at the path already (a failed write is logged and the object lives
    // on). merged sets the merge status to 2. Empty when the datum's
    // birthmark cannot be made.
    static Ptr create(const DatumPtr& datum, const CreatorPtr& creator, bool isPPDwRD, bool merged,
                      const std::string& dir);
    // dir + "/" + the datum's summary string; empty (logged) when that cannot be made.
    static std::string getDtmFilePath(const JtvVal_DHT_DATUM& datum, const std::string& dir);
    // A registry pair that knows JdaDFMeta (a new one per call).
    static std::shared_ptr<JzaArchBinInfo<std::uint8_t>> sref_ArchInfo4DFM_Ptr();

    // Writes the whole file at once (replacing it): 0, or -1 when it could
    // not be written (logged).
    int export_2Disk();
    // The file's bytes as export_2Disk writes them.
    std::string fileBytes() const;
    // Deletes the file at the path when it is a regular file: 0, or -1 (logged).
    int removeFromDisk();
    void toStream(std::ostream& os) const;

    const std::string& getPath() const { return mPath; }
    std::int32_t getMergeStatus() const { return mMergeStatus; }
    void setMergeStatus(std::int32_t s) { mMergeStatus = s; }
    const DatumPtr& refDatumPtr() const { return mqDatum; }
    const CreatorPtr& refCreatorPtr() const { return mqCreator; }
    bool isPPDwRD() const { return mMeta.isPPDwRD; }
    void setPPDwRD(bool v) { mMeta.isPPDwRD = v; }

    std::shared_ptr<const std::string> getBMarkStrPtr() const { return mqBirthmark; }
    const std::string& refBMarkStr() const { return *mqBirthmark; }
    std::uint32_t getHash4PNVK() const { return mHash4PNVK; }
    std::string getDtmKeyStr() const { return mqDatum->getKey(); }
    bool isRemoval() const { return mqDatum->getNonce() == -1; }
    bool isPermanentPut() const { return !isRemoval() && mqDatum->getTTL() == 0; }

private:
    std::string mPath;
    std::int32_t mMergeStatus = MERGE_NOT_SEEN;
    DatumPtr mqDatum;
    CreatorPtr mqCreator;
    JdaDFMeta mMeta;
    std::shared_ptr<const std::string> mqBirthmark;
    std::uint32_t mHash4PNVK = 0xFFFFFFFFu;
};

}  // namespace jelvan
