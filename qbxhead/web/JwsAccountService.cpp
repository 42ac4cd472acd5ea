/*
 * Works out a network's account service from the files in its folder: the nodes to contact and the
 * authorities to trust. resolve checks the name and the installation first, then reads the
 * setting, or takes the built-in URL when there is no such file, and gives each word of it to
 * parseUrl. Both functions collect their results in locals and write out only on success, so on
 * failure the caller's object is unchanged and reason says why.
 */
#include "JwsAccountService.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JzfUtils.h"
#include "QbxWebConstants.h"

namespace jelvan {

namespace {

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The name becomes one component of a path, so a separator, or a name meaning this or the parent
// folder, would lead away from the list directory's own entries.
bool isPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

bool JwsAccountService::parseUrl(const std::string& url, JwsAccountService& out, std::string& reason) {
    static const std::string kScheme = "https://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) {
        reason = "the account service must be an https:// URL";
        return false;
    }
    std::string rest = url.substr(kScheme.size());
    // Only one trailing slash is dropped. HOST:8443/ gives HOST and 8443, while HOST/x keeps its
    // slash and fails the host check below.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    std::uint16_t port = 443;
    const std::string::size_type colon = rest.find(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        const std::string digits = rest.substr(colon + 1);
        // At most five digits keep std::stoul from overflowing; 65536 passes here and is refused
        // by the range check. A second colon lands in digits, so an IPv6 literal is refused too.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
            reason = "bad port in account service URL";
            return false;
        }
        const unsigned long value = std::stoul(digits);
        if (value == 0 || value > 65535) {
            reason = "port of account service URL out of range";
            return false;
        }
        port = static_cast<std::uint16_t>(value);
    }
    if (host.empty() || host.size() > 253) {
        reason = "bad host in account service URL";
        return false;
    }
    for (const char c : host) {
        if (!isHostChar(c)) {
            reason = "bad host in account service URL";
            return false;
        }
    }
    out.host = host;
    out.port = port;
    return true;
}

bool JwsAccountService::resolve(const std::string& listDir, const std::string& domain, JwsAccountService& out,
                                std::string& reason) {
    if (!isPlainFolderName(domain)) {
        reason = "bad network domain name";
        return false;
    }
    if (!JzfUtils::isDomainAvailable(listDir, domain)) {
        reason = "network '" + domain + "' is not installed (networks are looked for in " + listDir + ")";
        return false;
    }
    const std::string folder = listDir + "/" + domain;
    JwsAccountService service;
    const std::string settingPath = folder + "/" + web::kServiceFileName;
    std::string url = web::kDefaultServiceUrl;
    if (JpsUtils::fsExists(JpsUtils::str2Path(settingPath))) {
        std::ifstream in(settingPath, std::ios::binary);
        // One byte more than the limit is asked for, so an oversize file shows itself by the count
        // without being read whole.
        std::string text(web::kMaxServiceFileBytes + 1, '\0');
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        // A short read sets only eofbit and failbit, so bad() means a real read error. A file that
        // cannot be opened gives no bytes and ends in the refusal of an empty setting below.
        if (in.bad()) {
            reason = "cannot read " + settingPath;
            return false;
        }
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (text.size() > web::kMaxServiceFileBytes) {
            reason = "oversize " + settingPath;
            return false;
        }
        // The first line: its URLs, separated by blanks.
        url = text.substr(0, text.find_first_of("\r\n"));
    }
    std::istringstream words(url);
    std::string word;
    bool first = true;
    while (words >> word) {
        JwsAccountService node;
        // One bad URL refuses the entire setting, even when good ones came before it.
        if (!parseUrl(word, node, reason)) return false;
        if (first) {
            service.host = node.host;
            service.port = node.port;
        } else {
            service.more.push_back({node.host, node.port});
        }
        first = false;
    }
    // No word was found, as with an empty first line. Parsing an empty string always fails, and is
    // done here for its reason text.
    if (first && !parseUrl(std::string(), service, reason)) return false;
    const std::string caFile = folder + "/" + web::kCaFileName;
    if (JpsUtils::fsExists(JpsUtils::str2Path(caFile))) {
        service.trust.caFile = caFile;
        // Naming a file replaces libcurl's default store: keep the system's.
        service.trust.caPath = web::kSystemCaPath;
    }
    out = service;
    return true;
}

}  // namespace jelvan
