#pragma once
// The update dialog's work without a window: the update URL checked before
// any connection (HTTPS only, no user part, a plain host and port), the
// gauge's value, and the download itself (platform/JgxUpdateFetch_linux.cpp):
// libcurl with peer and host verification, the body saved whole under
// "update_temp" or not at all, mode 0644. Nothing here runs the file.
#include <cstdint>
#include <functional>
#include <string>

namespace jelvan {

struct JgxUpdateUrl {
    std::string host;  // a name, an IPv4 address or a bracketed IPv6 address
    int port = 443;
    std::string path;  // starts with "/"

    // The URL as libcurl gets it.
    std::string text() const;
    // Fills out from url; false with the user's message in why when the URL
    // is not a plain https URL.
    static bool parse(const std::string& url, JgxUpdateUrl& out, std::string& why);
};

// The gauge (0 to 100) for done bytes of total; -1 when the length is unknown.
int jgxUpdateGauge(std::uint64_t done, std::int64_t total);

struct JgxFetchResult {
    int code = -1;        // 0 the file was written, -1 it was not
    std::string message;  // why not, for the user
    std::string path;     // the written file
    std::uint64_t bytes = 0;
};

class JgxUpdateFetch {
public:
    // Called while bytes arrive (total -1 when unknown); false cancels.
    using Progress = std::function<bool(std::uint64_t done, std::int64_t total)>;

    // Downloads url into dir/update_temp (replacing an older one); caFile
    // names the trusted authorities (empty: the system's). Blocks for the
    // transfer, at most timeoutSec.
    static JgxFetchResult download(const JgxUpdateUrl& url, const std::string& dir, const std::string& caFile,
                                   long timeoutSec, std::uint64_t maxBytes, const Progress& progress);
};

}  // namespace jelvan
