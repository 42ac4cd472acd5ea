// The update download on Linux: libcurl (HTTPS only, peer and host verified,
// no redirects) into a partial file beside the final one, renamed only when
// the whole body with a 200 answer arrived. The file is opened relative to
// the directory without following links and gets mode 0644: it is data to
// look at, never a program we start.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "JgxConstants.h"
#include "JgxUpdate.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// The state of one transfer, shared by download and the two libcurl callbacks, which get it as
// their user pointer. The flags record why a callback stopped the transfer, which libcurl's result
// code does not tell in full. The descriptor is borrowed: Fd closes it.
struct Sink {
    int fd = -1;
    std::uint64_t bytes = 0;
    std::uint64_t maxBytes = 0;
    bool tooBig = false;
    bool writeFailed = false;
    const JgxUpdateFetch::Progress* progress = nullptr;
    bool cancelled = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
    Sink* s = static_cast<Sink*>(user);
    const std::size_t len = size * nmemb;
    // Written as a subtraction so that the sum cannot overflow; bytes never exceeds maxBytes. With
    // a limit of 100 and 90 written, a block of 10 is taken and one of 11 is refused whole.
    if (len > s->maxBytes - s->bytes) {
        s->tooBig = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    std::size_t off = 0;
    // write may take only part of the block or be interrupted by a signal, so it goes on from
    // where it stopped.
    while (off < len) {
        const ssize_t n = ::write(s->fd, data + off, len - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s->writeFailed = true;
            return 0;
        }
        off += static_cast<std::size_t>(n);
    }
    s->bytes += len;
    return len;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    Sink* s = static_cast<Sink*>(user);
    if (s->progress && *s->progress) {
        // libcurl reports 0 while the length is unknown; the progress callback expects -1 for
        // that.
        const std::int64_t total = dltotal > 0 ? static_cast<std::int64_t>(dltotal) : -1;
        if (!(*s->progress)(static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow), total)) {
            s->cancelled = true;
            // A value other than 0 makes libcurl abort the transfer.
            return 1;
        }
    }
    return 0;
}

// Frees the handle on every way out of download.
struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

// Closes its descriptor at the end of the scope; -1 means nothing was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

JgxFetchResult JgxUpdateFetch::download(const JgxUpdateUrl& url, const std::string& dir, const std::string& caFile,
                                        long timeoutSec, std::uint64_t maxBytes, const Progress& progress) {
    static std::once_flag curlInit;
    // The global setup is done once per process, and call_once makes other threads wait until it
    // has finished.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    JgxFetchResult r;
    Fd dirFd;
    // Creating, renaming and removing all go through this descriptor, so they stay in the same
    // folder even if its path changes meanwhile.
    dirFd.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd.fd < 0) {
        r.message = "Cannot open the folder for the update: " + std::string(std::strerror(errno));
        JLOG_WARNING("update: cannot open %s: %s", dir, std::strerror(errno));
        return r;
    }
    Sink sink;
    sink.maxBytes = maxBytes;
    sink.progress = &progress;
    Fd part;
    // O_TRUNC empties what an earlier run left behind, and O_NOFOLLOW makes the open fail if the
    // name is a symbolic link. Mode 0600 keeps the unfinished file to the user.
    part.fd = ::openat(dirFd.fd, gx::kUpdatePartName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (part.fd < 0) {
        r.message = "Cannot write the update file: " + std::string(std::strerror(errno));
        JLOG_WARNING("update: cannot create %s in %s: %s", gx::kUpdatePartName, dir, std::strerror(errno));
        return r;
    }
    sink.fd = part.fd;

    Easy easy;
    if (!easy.h) {
        ::unlinkat(dirFd.fd, gx::kUpdatePartName, 0);
        r.message = "Cannot start the download.";
        return r;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string target = url.text();
    CURL* const h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Left unset, libcurl keeps its default authorities.
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSec);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    // The progress function is not called unless this is set to 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "QubrixAgent");
    // An error page is no update: 4xx and 5xx end the transfer as failures.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);

    const CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // The status is needed as well: a 302 is not followed and does not count as an error for
    // libcurl, so it arrives as CURLE_OK.
    bool ok = rc == CURLE_OK && code == 200;
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for contents that never reached the disk.
    if (ok && ::fsync(part.fd) != 0) {
        sink.writeFailed = true;
        ok = false;
    }
    // fchmod is not subject to the umask, and running it before the rename means the final name
    // appears with its mode already set.
    if (ok && ::fchmod(part.fd, gx::kUpdateFileMode) != 0) {
        sink.writeFailed = true;
        ok = false;
    }
    // Within one folder the rename replaces an older update in one step; readers see the old file
    // or the new one, never a part.
    if (ok && ::renameat(dirFd.fd, gx::kUpdatePartName, dirFd.fd, gx::kUpdateFileName) != 0) {
        sink.writeFailed = true;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(dirFd.fd, gx::kUpdatePartName, 0);
        // The flags are asked before rc, since a block that is too large and a failed write both
        // reach rc as the same write error.
        if (sink.tooBig) {
            r.message = "The update is larger than allowed; the download was stopped.";
        } else if (sink.writeFailed) {
            r.message = "Cannot write the update file: " + std::string(std::strerror(errno));
        } else if (sink.cancelled) {
            r.message = "The download was cancelled.";
        } else if (rc == CURLE_OK) {
            r.message = "The update server answered " + std::to_string(code) + ".";
        } else {
            // The buffer stays empty when libcurl has no details, and the general text for the
            // code is used then.
            r.message = "The update could not be downloaded: " +
                        std::string(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
        }
        JLOG_WARNING("update: download from %s failed: %s", url.host, r.message);
        return r;
    }
    // Set only here, after the rename; every earlier return leaves the code at -1.
    r.code = 0;
    r.bytes = sink.bytes;
    r.path = dir + "/" + gx::kUpdateFileName;
    JLOG_NOTICE("update: saved %llu bytes from %s as %s", static_cast<unsigned long long>(r.bytes), url.host, r.path);
    return r;
}

}  // namespace jelvan
