/*
 * Ties a datum held in memory to its copy on disk. create derives the path from the datum, builds
 * the object and has export_2Disk write the file; export_2Disk takes the content from fileBytes
 * and leaves the writing to the file-system helpers. A path that cannot be derived is an empty
 * string, which the write and remove steps check before touching the disk.
 */
#include "JdaDtmFile.h"

#include <sstream>

#include "JdaFsOps.h"
#include "JdaUtils.h"
#include "JdcUtils.h"
#include "JprLog.h"
#include "JzaArchBinary.h"

namespace jelvan {

// Birthmark and hash are computed once here because JdaKAD's file table is indexed by both, and an
// index key must not change while the object is in the table. datum is dereferenced unchecked;
// create rules out null first.
JdaDtmFile::JdaDtmFile(std::string path, const DatumPtr& datum, const CreatorPtr& creator, bool isPPDwRD)
    : mPath(std::move(path)), mqDatum(datum), mqCreator(creator), mMeta(isPPDwRD) {
    if (const auto bm = datum->getBirthmarkPtr()) mqBirthmark = std::make_shared<const std::string>(*bm);
    mHash4PNVK = datum->calcHash4PNVK();
}

std::string JdaDtmFile::getDtmFilePath(const JtvVal_DHT_DATUM& datum, const std::string& dir) {
    const auto summary = JdkUtils::getDtmSummaryStrPtr(datum);
    if (!summary) {
        JLOG_RETURN_ERROR("error getting datum summary string: %s", datum.getKey());
        return std::string();
    }
    return dir + "/" + *summary;
}

JdaDtmFile::Ptr JdaDtmFile::create(const DatumPtr& datum, const CreatorPtr& creator, bool isPPDwRD, bool merged,
                                   const std::string& dir) {
    if (!datum || !creator) return Ptr();
    Ptr file = std::make_shared<JdaDtmFile>(getDtmFilePath(*datum, dir), datum, creator, isPPDwRD);
    // refBMarkStr dereferences the birthmark without a check, so an object lacking one must not
    // get out.
    if (!file->mqBirthmark) {
        JLOG_RETURN_ERROR("out of memory");
        return Ptr();
    }
    // A file left from an earlier run holds the same datum: it stays as it is.
    if (!file->mPath.empty() && !jdaPathExists(file->mPath)) file->export_2Disk();
    if (merged) file->mMergeStatus = MERGE_SEEN;
    return file;
}

std::shared_ptr<JzaArchBinInfo<std::uint8_t>> JdaDtmFile::sref_ArchInfo4DFM_Ptr() {
    auto info = JzaArchBinInfo<std::uint8_t>::create();
    if (!info) {
        JLOG_RETURN_ERROR("out of memory");
        return info;
    }
    info->registerSerableClass<JdaDFMeta>();
    return info;
}

std::string JdaDtmFile::fileBytes() const {
    std::stringbuf buf(std::ios::out | std::ios::binary);
    {
        // The inner scope destroys the archive before buf is read, so anything it writes on
        // destruction is included.
        JzaOutArchBin<std::uint8_t> ar(sref_ArchInfo4DFM_Ptr(), &buf);
        // A copy is needed because serialize is not const while this method is.
        JdaDFMeta meta = mMeta;
        gfSerialize(ar, meta, 0);
    }
    return JdcUtils::makeDatumSiloStr(*mqDatum, *mqCreator) + buf.str();
}

int JdaDtmFile::export_2Disk() {
    if (mPath.empty()) {
        JLOG_WARNING("DtmFile Kache without a path not written: %s", mqDatum->getKey());
        return -1;
    }
    if (jdaPathExists(mPath)) JLOG_DEBUG("overwriting DtmFile Kache: %s", mPath);
    std::string reason;
    if (!jdaWriteFile(mPath, fileBytes(), reason)) {
        JLOG_WARNING("cannot write DtmFile Kache %s: %s", mPath, reason);
        return -1;
    }
    return 0;
}

int JdaDtmFile::removeFromDisk() {
    if (mPath.empty()) return 0;
    std::string reason;
    // A result of 1, nothing at the path, counts as success, so removing twice does no harm.
    if (jdaRemoveRegularFile(mPath, reason) < 0) {
        JLOG_WARNING("cannot remove DtmFile Kache %s: %s", mPath, reason);
        return -1;
    }
    return 0;
}

void JdaDtmFile::toStream(std::ostream& os) const {
    os << "\tMergeStatus=" << mMergeStatus << ", isPPDwRD=" << (mMeta.isPPDwRD ? 1 : 0) << ", Filename=" << mPath;
}

}  // namespace jelvan
