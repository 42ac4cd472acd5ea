#pragma once
// One blocking HTTP transfer on libcurl's easy interface. A secure request
// always verifies the server's certificate chain and its host name: against
// the given certificate authority file and directory, or libcurl's default
// store when none is given. A failed transfer, a refused certificate, or an
// answer larger than the limits of QbxWebConstants.h yields an empty result.
//
// libcurl's process-wide initialisation belongs to the program (the GUI
// application object, the tests), never to this class.
#include <cstddef>
#include <memory>
#include <string>

#include "JwsHttpReq.h"

struct curl_slist;

namespace jelvan {

// Where a secure transfer looks for the authorities it trusts.
struct JwsTlsTrust {
    std::string caFile;  // PEM file of authorities; empty: libcurl's default
    std::string caPath;  // hashed directory of authorities; empty: libcurl's default
};

class JwsCurlOp {
public:
    // The response, or empty when the transfer did not complete. Blocks for
    // the whole transfer (at most timeoutSec).
    static JwsHttpResp::Ptr perform(const JwsHttpReq::ConstPtr& req, long timeoutSec, long dnsCacheTimeoutSec);
    // failure, when given, says why the result is empty (kNone otherwise).
    static JwsHttpResp::Ptr perform(const JwsHttpReq::ConstPtr& req, long timeoutSec, long dnsCacheTimeoutSec,
                                    const JwsTlsTrust& trust, JwsTransferFailure* failure = nullptr);

    // The header lines of one transfer; freed with it.
    class CurlHeaderList {
    public:
        CurlHeaderList() = default;
        CurlHeaderList(const CurlHeaderList&) = delete;
        CurlHeaderList& operator=(const CurlHeaderList&) = delete;
        ~CurlHeaderList();
        // "name: value", or "name: " without a value; whether it was appended.
        bool appendHeader(const std::string& name, const JwsHttpReq::StrPtr& value);
        curl_slist* get() const { return mList; }

    private:
        curl_slist* mList = nullptr;
    };

    // The sink of received bytes: appends to its target up to a limit; past
    // it the callback reports a short write, which ends the transfer.
    class str_visitor {
    public:
        str_visitor(std::string& target, std::size_t limit) : mTarget(target), mLimit(limit) {}
        static std::size_t curl_to_user(char* data, std::size_t size, std::size_t nmemb, void* visitor);
        std::size_t curlBuff2myStr(const char* data, std::size_t len);

    private:
        std::string& mTarget;
        std::size_t mLimit;
    };

    // The source of the request body, read from position 0 on.
    class str_visitor_const {
    public:
        explicit str_visitor_const(const std::string& source) : mSource(source) {}
        static std::size_t user_to_curl(char* buffer, std::size_t size, std::size_t nmemb, void* visitor);
        std::size_t myStr2curlBuff(char* buffer, std::size_t len);

    private:
        const std::string& mSource;
        std::size_t mPos = 0;
    };

private:
    static JwsHttpResp::Ptr transfer(const JwsHttpReq::ConstPtr& req, long timeoutSec, long dnsCacheTimeoutSec,
                                     const JwsTlsTrust& trust, JwsTransferFailure& failure);
};

}  // namespace jelvan
