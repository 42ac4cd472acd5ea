/*
 * Carries out one blocking HTTP request on a libcurl easy handle made for it. perform wraps
 * transfer, which sets the options, ties the request's body and the response's strings to libcurl
 * through callbacks, runs the transfer and sorts its result. Each call has its own handle, so
 * calls share no connection. The header list, body source and sinks are given to libcurl by
 * pointer and must outlive curl_easy_perform, which is why they are locals of transfer.
 */
#include "JwsCurlOp.h"

#include <algorithm>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

#include "JprLog.h"
#include "QbxWebConstants.h"

namespace jelvan {

namespace {

// Cleans up the handle on each return path of transfer. Copying is off because two owners would
// clean up the same handle twice.
struct EasyHandle {
    CURL* h = curl_easy_init();
    EasyHandle() = default;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    ~EasyHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

// libcurl's verbose lines go to our log, and only its own remarks and the
// header lines: request bodies carry passwords and never reach it.
int verboseToLog(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    JLOG_DEBUG("curl: %s", line);
    return 0;
}

}  // namespace

JwsCurlOp::CurlHeaderList::~CurlHeaderList() {
    if (mList) curl_slist_free_all(mList);
}

bool JwsCurlOp::CurlHeaderList::appendHeader(const std::string& name, const JwsHttpReq::StrPtr& value) {
    // A line break inside a header would start a header of its own.
    const std::string line = name + ": " + (value ? *value : std::string());
    // A zero byte would cut the line short, since libcurl takes it as a C string.
    if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos) return false;
    curl_slist* grown = curl_slist_append(mList, line.c_str());
    if (!grown) return false;
    // On failure curl_slist_append returns null and leaves the old list as it was, so mList
    // changes only after the check and the destructor can still free it.
    mList = grown;
    return true;
}

std::size_t JwsCurlOp::str_visitor::curl_to_user(char* data, std::size_t size, std::size_t nmemb, void* visitor) {
    // The product is checked before it is formed. Returning 0 for a non-empty block makes libcurl
    // stop the transfer with a write error.
    if (!visitor || (size != 0 && nmemb > SIZE_MAX / size)) return 0;
    return static_cast<str_visitor*>(visitor)->curlBuff2myStr(data, size * nmemb);
}

std::size_t JwsCurlOp::str_visitor::curlBuff2myStr(const char* data, std::size_t len) {
    // Subtracting avoids a sum that could wrap, and the first test keeps the difference from going
    // below zero. With a limit of 100 and 90 bytes held, a block of 10 is taken and one of 11 is
    // refused whole.
    if (mTarget.size() > mLimit || len > mLimit - mTarget.size()) return 0;
    mTarget.append(data, len);
    return len;
}

std::size_t JwsCurlOp::str_visitor_const::user_to_curl(char* buffer, std::size_t size, std::size_t nmemb,
                                                       void* visitor) {
    if (!visitor || (size != 0 && nmemb > SIZE_MAX / size)) return 0;
    return static_cast<str_visitor_const*>(visitor)->myStr2curlBuff(buffer, size * nmemb);
}

std::size_t JwsCurlOp::str_visitor_const::myStr2curlBuff(char* buffer, std::size_t len) {
    // A body of 10 bytes with a buffer of 4 goes out as 4, 4, 2 and then 0, which libcurl reads as
    // the end of the body.
    const std::size_t left = mSource.size() - mPos;
    const std::size_t n = left < len ? left : len;
    if (n > 0) std::memcpy(buffer, mSource.data() + mPos, n);
    mPos += n;
    return n;
}

JwsHttpResp::Ptr JwsCurlOp::perform(const JwsHttpReq::ConstPtr& req, long timeoutSec, long dnsCacheTimeoutSec) {
    return perform(req, timeoutSec, dnsCacheTimeoutSec, JwsTlsTrust());
}

JwsHttpResp::Ptr JwsCurlOp::perform(const JwsHttpReq::ConstPtr& req, long timeoutSec, long dnsCacheTimeoutSec,
                                    const JwsTlsTrust& trust, JwsTransferFailure* failure) {
    // Stands for a null request and for the failures that transfer does not classify further.
    JwsTransferFailure why = JwsTransferFailure::kNotCompleted;
    JwsHttpResp::Ptr resp = req ? transfer(req, timeoutSec, dnsCacheTimeoutSec, trust, why) : nullptr;
    if (failure) *failure = resp ? JwsTransferFailure::kNone : why;
    // Set once the handle and its connection are gone: their clean-up may
    // change errno.
    if (resp && resp->getCode() == 404) errno = ENOENT;
    return resp;
}

JwsHttpResp::Ptr JwsCurlOp::transfer(const JwsHttpReq::ConstPtr& req, long timeoutSec, long dnsCacheTimeoutSec,
                                     const JwsTlsTrust& trust, JwsTransferFailure& failure) {
    EasyHandle easy;
    if (!easy.h) {
        JLOG_WARNING("cannot create a transfer for HTTP Request %s (%s).", req->getHost(), req->getPath());
        return JwsHttpResp::Ptr();
    }
    CURL* const h = easy.h;
    if (JprLog::instance().getLogLevel() >= web::kVerboseLogLevel) {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &verboseToLog);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSec);
    // Connecting has a limit of its own, so a dead node need not use up the whole time; min keeps
    // it within the total.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, std::min(timeoutSec, web::kConnectTimeoutSec));
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, dnsCacheTimeoutSec);
    // Without this libcurl may use SIGALRM for its time-outs, which does not go with transfers run
    // on a worker thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only the scheme of the URL is spoken: a redirect or another protocol
    // could carry the form elsewhere.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req->isSecure() ? "https" : "http");

    const std::shared_ptr<std::string> url = req->getFullURLStrPtr();
    if (!url) {
        JLOG_WARNING("unable to get URL string for HTTP Request.");
        return JwsHttpResp::Ptr();
    }
    curl_easy_setopt(h, CURLOPT_URL, url->c_str());

    const int method = req->getMethod();
    if (method != JwsHttpReq::GET) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, JwsHttpReq::srefMethodStr(method).c_str());
    // Without this libcurl would wait for a body that the answer to a HEAD request does not have.
    if (method == JwsHttpReq::HEAD) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

    if (req->isSecure()) {
        // The account form carries passwords: a server proves the name we
        // asked for with a chain we trust, always.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!trust.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, trust.caFile.c_str());
        if (!trust.caPath.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, trust.caPath.c_str());
    }

    CurlHeaderList headers;
    req->foreach_Header([&headers](const std::string& name, const JwsHttpReq::StrPtr& value) {
        return headers.appendHeader(name, value);
    });
    // Taken after the headers are appended, because the first append turns the null list into a
    // real one. libcurl keeps this pointer and does not copy the list.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const JwsHttpReq::StrPtr body = req->getBody();
    std::unique_ptr<str_visitor_const> source;
    if (body) {
        // The source refers to the string without copying it; body keeps the string alive until
        // the transfer is over.
        source.reset(new str_visitor_const(*body));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &str_visitor_const::user_to_curl);
        curl_easy_setopt(h, CURLOPT_READDATA, source.get());
        const curl_off_t size = static_cast<curl_off_t>(body->size());
        if (method == JwsHttpReq::POST) {
            // A form post with its length, read through the callback.
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // With no CURLOPT_POSTFIELDS set, libcurl pulls the bytes from the read callback;
            // knowing the size, it can announce the length instead of sending chunks.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
        } else {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
        }
    }

    JwsHttpResp::Ptr resp = JwsHttpResp::create();
    JPR_FA(resp != nullptr, "unable to crate Http Response object.");
    str_visitor headerSink(*resp->getHeaderText(), web::kMaxRespHeaderBytes);
    str_visitor bodySink(*resp->getBodyText(), web::kMaxRespBodyBytes);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &str_visitor::curl_to_user);
    curl_easy_setopt(h, CURLOPT_WRITEHEADER, &headerSink);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &str_visitor::curl_to_user);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodySink);

    const CURLcode result = curl_easy_perform(h);
    long code = 0;
    const CURLcode info = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    JPR_FA(info == CURLE_OK, "error getting Http Response Code: %d.", static_cast<int>(info));
    resp->setCode(static_cast<int>(code));
    if (result != CURLE_OK) {
        // No trusted chain, or a certificate for another name (libcurl's
        // older CURLE_SSL_CACERT is the same code).
        if (result == CURLE_PEER_FAILED_VERIFICATION) failure = JwsTransferFailure::kPeerNotVerified;
        // Nothing reached a server: another node of the service may answer.
        curl_off_t connectedUs = 0;
        // A connect time of 0 means that no connection was made, so a time-out may pass to the
        // next node. With 35000 microseconds, say, the server may already have read the form, and
        // the reason stays kNotCompleted. A failed query counts as connected.
        const bool neverConnected =
            curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectedUs) == CURLE_OK && connectedUs == 0;
        if (result == CURLE_COULDNT_CONNECT || (result == CURLE_OPERATION_TIMEDOUT && neverConnected)) {
            failure = JwsTransferFailure::kNoAnswer;
        }
        JLOG_INFO("HTTP Request %s (%s) failed: %s", req->getHost(), req->getPath(), curl_easy_strerror(result));
        // Whatever arrived before the failure is dropped with resp, so a caller never sees part of
        // an answer.
        return JwsHttpResp::Ptr();
    }
    // A completed exchange is a response whatever its status; 404 and 500 come back here as well.
    return resp;
}

}  // namespace jelvan
