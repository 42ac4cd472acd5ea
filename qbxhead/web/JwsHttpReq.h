#pragma once
// The front end's small HTTP client: an immutable request record (only why
// its transfer failed is noted on it afterwards), the response record a
// transfer fills (JwsCurlOp), the form encoding of the account service's
// fields and the history-list splitter.
//
// Query keys and values, and form fields, are percent-encoded
// (application/x-www-form-urlencoded), so a value holding "&", "=" or a
// blank never changes what the server reads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jelvan {

// Why a transfer gave no response: the user is told which.
enum class JwsTransferFailure : int {
    kNone = 0,
    kNotCompleted = 1,     // unreachable, refused, timed out, cut off, too large
    kPeerNotVerified = 2,  // the server's certificate chain or name was refused
    kNoAnswer = 3,         // no connection: refused, or none within the connect time-out (nothing sent)
};

class JwsHttpReq {
public:
    using Ptr = std::shared_ptr<JwsHttpReq>;
    using ConstPtr = std::shared_ptr<const JwsHttpReq>;
    using StrPtr = std::shared_ptr<const std::string>;
    // Ascending byte order of the keys, whatever the insertion order.
    using StrMap = std::map<std::string, StrPtr>;

    enum MethodType : int {
        OPTIONS = 0,
        GET = 1,
        HEAD = 2,
        POST = 3,
        PUT = 4,
        DELETE = 5,
        TRACE = 6,
        CONNECT = 7,
    };

    // port 0, or the scheme's own (443, 80), is left out of the URL.
    JwsHttpReq(const std::string& host, MethodType method, bool secure, const std::string& path,
               const StrMap& query, std::uint16_t port, const StrMap& headers, const StrPtr& body);
    JwsHttpReq(const JwsHttpReq&) = delete;
    JwsHttpReq& operator=(const JwsHttpReq&) = delete;
    virtual ~JwsHttpReq();

    static Ptr create(const std::string& host, MethodType method, bool secure, const std::string& path,
                      const StrMap& query, std::uint16_t port, const StrMap& headers, const StrPtr& body);

    // The method's name; empty for a value outside the table.
    static const std::string& srefMethodStr(int method);
    static const std::map<int, std::string>& get_method2string_map();

    // scheme://host[:port]path[?k=v&k&...]
    std::shared_ptr<std::string> getFullURLStrPtr() const;
    // Calls f(name, value) for each header in order; how many returned true.
    int foreach_Header(const std::function<bool(const std::string&, const StrPtr&)>& f) const;

    const std::string& getHost() const { return mHost; }
    MethodType getMethod() const { return mMethod; }
    bool isSecure() const { return mSecure; }
    const std::string& getPath() const { return mPath; }
    const StrMap& getQuery() const { return mQuery; }
    std::uint16_t getPort() const { return mPort; }
    const StrMap& getHeaders() const { return mHeaders; }
    const StrPtr& getBody() const { return mBody; }

    // Noted by the thread that ran the transfer before it hands the request
    // on with an empty response; kNone until then.
    void setTransferFailure(JwsTransferFailure why) { mFailure.store(static_cast<int>(why)); }
    JwsTransferFailure getTransferFailure() const { return static_cast<JwsTransferFailure>(mFailure.load()); }

private:
    const std::string mHost;
    const MethodType mMethod;
    const bool mSecure;
    const std::string mPath;
    const StrMap mQuery;
    const std::uint16_t mPort;
    const StrMap mHeaders;
    const StrPtr mBody;
    std::atomic<int> mFailure{static_cast<int>(JwsTransferFailure::kNone)};
};

class JwsHttpResp {
public:
    using Ptr = std::shared_ptr<JwsHttpResp>;
    using ConstPtr = std::shared_ptr<const JwsHttpResp>;

    JwsHttpResp(const std::shared_ptr<std::string>& headerText, const std::shared_ptr<std::string>& bodyText);
    JwsHttpResp(const JwsHttpResp&) = delete;
    JwsHttpResp& operator=(const JwsHttpResp&) = delete;
    virtual ~JwsHttpResp();

    // Code 0 and two new empty texts.
    static Ptr create();

    int getCode() const { return mCode; }
    void setCode(int code) { mCode = code; }
    const std::shared_ptr<std::string>& getHeaderText() const { return mHeaderText; }
    const std::shared_ptr<std::string>& getBodyText() const { return mBodyText; }

private:
    int mCode = 0;
    std::shared_ptr<std::string> mHeaderText;
    std::shared_ptr<std::string> mBodyText;
};

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank
// becomes "+", every other byte (UTF-8 included) "%XX".
std::string jws_form_escape(const std::string& text);
// key=value pairs in the map's order joined by "&"; a key without a value
// stands alone.
std::string jws_form_encode(const JwsHttpReq::StrMap& fields);

// Appends the tokens of text between runs of the delimiter characters to
// tokens; returns the vector's new size. No empty tokens.
std::size_t tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens);

}  // namespace jelvan
