#pragma once
// Record files: one small record kept on disk as exactly one archive of the
// one-byte id width, the record written by reference (its class header, then
// its fields), nothing before or after it.
//
//   class JzfFoo : public JzfBaseImpl<JzfFoo> { ... self-describing class ... };
//   JzfFoo::save_toFile(foo, path);                   // 0 saved, -1 not
//   std::shared_ptr<JzfFoo> r = JzfFoo::load_fromFile(path);  // empty: nothing read
//   r = JzfFoo::load_fromFileOwnedBy(path, uid);      // only a regular file of that user
//
// Each save or load makes its own registry pair holding the record class
// only. A save replaces the file atomically; a load never throws: a missing,
// unreadable or corrupt file is logged and gives an empty pointer.
#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "JprLog.h"
#include "JzaArchBinary.h"
#include "JzfFile.h"

namespace jelvan {

template <class T>
class JzfBaseImpl {
public:
    using ArchInfo = JzaArchBinInfo<std::uint8_t>;

    virtual ~JzfBaseImpl() = default;
    JzfBaseImpl(const JzfBaseImpl&) = delete;
    JzfBaseImpl& operator=(const JzfBaseImpl&) = delete;

    // A new one-byte registry pair with T registered, empty when none was made.
    static std::shared_ptr<ArchInfo> sref_ArchInfo_Ptr() {
        std::shared_ptr<ArchInfo> info = ArchInfo::create();
        if (!info) {
            JLOG_RETURN_ERROR("out of memory");
            return info;
        }
        info->template registerSerableClass<T>();
        return info;
    }

    // 0 saved, -1 not saved (the old file, if any, is then left as it was).
    // mode: the file's permission bits, or JzfFile::kModeByUmask; why (when
    // given) says what failed, for a caller that must tell its user.
    static int save_toFile(const T& record, const std::string& path, int mode = JzfFile::kModeByUmask,
                           std::string* why = nullptr) {
        if (!JzfFile::prepareDirFor(path)) {
            JLOG_WARNING("unable to create/access directory for file '%s'", path);
            if (why) *why = "its directory cannot be made or used";
            return -1;
        }
        try {
            // The whole record is serialised in memory before the file is touched.
            std::stringbuf bytes(std::ios::out | std::ios::binary);
            {
                JzaOutArchBin<std::uint8_t> ar(sref_ArchInfo_Ptr(), &bytes);
                gfSerialize(ar, record, 0);
            }
            std::string reason;
            if (!JzfFile::writeAtomically(path, bytes.str(), mode, reason)) {
                JLOG_WARNING("cannot save to file %s: %s", path, reason);
                if (why) *why = reason;
                return -1;
            }
        } catch (const std::exception& e) {
            JLOG_WARNING("cannot save to file %s: %s", path, e.what());
            if (why) *why = e.what();
            return -1;
        }
        return 0;
    }

    // The record read from the file, or empty. Bytes after the record are not read.
    static std::shared_ptr<T> load_fromFile(const std::string& path) {
        try {
            if (!JzfFile::exists(path)) {
                JLOG_NOTICE("file not found: %s", path);
                return std::shared_ptr<T>();
            }
            std::filebuf file;
            if (!file.open(path, std::ios::in | std::ios::binary)) {
                JLOG_WARNING("cannot open file: %s", path);
                return std::shared_ptr<T>();
            }
            return readRecord(file, path);
        } catch (const std::exception& e) {
            JLOG_WARNING("cannot load from file %s: %s", path, e.what());
        } catch (...) {
            // A file from disk must never end the program.
            JLOG_WARNING("cannot load from file %s: %s", path, "unknown error");
        }
        return std::shared_ptr<T>();
    }

    // load_fromFile of a file that another user may have planted at the
    // name: read only when it is a regular file of owner (JzfFile::readOwnedBy).
    static std::shared_ptr<T> load_fromFileOwnedBy(const std::string& path, std::uint32_t owner) {
        std::string bytes;
        std::string why;
        const JzfFile::OwnedRead read = JzfFile::readOwnedBy(path, owner, bytes, why);
        if (read == JzfFile::OwnedRead::kMissing) {
            JLOG_NOTICE("file not found: %s", path);
            return std::shared_ptr<T>();
        }
        if (read != JzfFile::OwnedRead::kRead) {
            JLOG_WARNING("file %s not read: %s", path, why);
            return std::shared_ptr<T>();
        }
        try {
            std::stringbuf buf(bytes, std::ios::in | std::ios::binary);
            return readRecord(buf, path);
        } catch (const std::exception& e) {
            JLOG_WARNING("cannot load from file %s: %s", path, e.what());
        }
        return std::shared_ptr<T>();
    }

protected:
    JzfBaseImpl() = default;

private:
    // One record from the bytes of a file; empty, and logged, when they are none.
    static std::shared_ptr<T> readRecord(std::streambuf& from, const std::string& path) {
        try {
            JzaInArchBin<std::uint8_t> ar(sref_ArchInfo_Ptr(), &from);
            std::shared_ptr<T> record;
            gfSerialize(ar, record, 0);
            return record;
        } catch (const std::exception& e) {
            JLOG_WARNING("cannot load from file %s: %s", path, e.what());
        } catch (...) {
            // A file from disk must never end the program.
            JLOG_WARNING("cannot load from file %s: %s", path, "unknown error");
        }
        return std::shared_ptr<T>();
    }
};

}  // namespace jelvan
