/*
 * Turns a request's stored parts into the text that goes on the wire. getFullURLStrPtr joins
 * scheme, host, port and path, then has jws_form_encode build the query, which escapes keys and
 * values through jws_form_escape. foreach_Header hands the stored headers to a callback. The
 * request's parts are fixed at construction, so these methods may be called in any order; tokenize
 * stands apart and works on its arguments alone.
 */
#include "JwsHttpReq.h"

#include "JprLog.h"

namespace jelvan {

namespace {

// Spelled-out ASCII ranges instead of isalnum, whose answer depends on the locale: a UTF-8 byte
// such as 0xC3 must come out as unsafe.
bool isFormSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

JwsHttpReq::JwsHttpReq(const std::string& host, MethodType method, bool secure, const std::string& path,
                       const StrMap& query, std::uint16_t port, const StrMap& headers, const StrPtr& body)
    : mHost(host),
      mMethod(method),
      mSecure(secure),
      mPath(path),
      mQuery(query),
      mPort(port),
      mHeaders(headers),
      mBody(body) {}

JwsHttpReq::~JwsHttpReq() = default;

JwsHttpReq::Ptr JwsHttpReq::create(const std::string& host, MethodType method, bool secure, const std::string& path,
                                   const StrMap& query, std::uint16_t port, const StrMap& headers,
                                   const StrPtr& body) {
    return std::make_shared<JwsHttpReq>(host, method, secure, path, query, port, headers, body);
}

const std::map<int, std::string>& JwsHttpReq::get_method2string_map() {
    static const std::map<int, std::string> names = {
        {OPTIONS, "OPTIONS"}, {GET, "GET"},       {HEAD, "HEAD"},   {POST, "POST"},
        {PUT, "PUT"},         {DELETE, "DELETE"}, {TRACE, "TRACE"}, {CONNECT, "CONNECT"},
    };
    return names;
}

const std::string& JwsHttpReq::srefMethodStr(int method) {
    // Static because the method returns a reference, which has to stay valid after the call; the
    // table's names are static for the same reason.
    static const std::string none;
    const auto& names = get_method2string_map();
    const auto it = names.find(method);
    return it == names.end() ? none : it->second;
}

std::shared_ptr<std::string> JwsHttpReq::getFullURLStrPtr() const {
    auto url = std::make_shared<std::string>(mSecure ? "https://" : "http://");
    JPR_FA(url != nullptr, "unable to allocate URL string object.");
    *url += mHost;
    const std::uint16_t schemePort = mSecure ? 443 : 80;
    // The default depends on the scheme: 443 is dropped after https but kept after http, where 80
    // is the one left out.
    if (mPort != 0 && mPort != schemePort) *url += ":" + std::to_string(mPort);
    *url += mPath;
    // A query of a="1 2" and b=null adds "?a=1+2&b".
    if (!mQuery.empty()) *url += "?" + jws_form_encode(mQuery);
    return url;
}

int JwsHttpReq::foreach_Header(const std::function<bool(const std::string&, const StrPtr&)>& f) const {
    int count = 0;
    for (const auto& h : mHeaders) {
        // A false from f does not stop the walk: the header is logged and left out of the count,
        // and the next one is still offered.
        if (f(h.first, h.second)) {
            ++count;
        } else {
            JLOG_ERROR("failed iterating thru (%s,%s); host:%s URI:%s (%d/%d).", h.first,
                       h.second ? *h.second : std::string("NULL"), mHost, mPath, static_cast<int>(mMethod),
                       static_cast<int>(mPort));
        }
    }
    return count;
}

JwsHttpResp::JwsHttpResp(const std::shared_ptr<std::string>& headerText, const std::shared_ptr<std::string>& bodyText)
    : mHeaderText(headerText), mBodyText(bodyText) {}

JwsHttpResp::~JwsHttpResp() = default;

JwsHttpResp::Ptr JwsHttpResp::create() {
    return std::make_shared<JwsHttpResp>(std::make_shared<std::string>(), std::make_shared<std::string>());
}

std::string jws_form_escape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // One byte grows to three characters at most ("%XX"), so the loop never has to reallocate.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Where char is signed, a byte above 0x7F would be negative and c >> 4 would index outside
        // kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (isFormSafe(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string jws_form_encode(const JwsHttpReq::StrMap& fields) {
    std::string out;
    for (const auto& f : fields) {
        if (!out.empty()) out += '&';
        out += jws_form_escape(f.first);
        // A null value writes the key alone, an empty string writes "key=".
        if (f.second) out += "=" + jws_form_escape(*f.second);
    }
    return out;
}

std::size_t tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens) {
    std::string::size_type start = text.find_first_not_of(delimiters);
    // With start at npos this gives npos too, so text that is empty or all delimiters skips the
    // loop. For "a,,b" split at ",", the first round takes 0 to 1 ("a"), the second starts at 3,
    // finds no end and takes "b".
    std::string::size_type end = text.find_first_of(delimiters, start);
    while (start != std::string::npos) {
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
        end = text.find_first_of(delimiters, start);
    }
    return tokens.size();
}

}  // namespace jelvan
