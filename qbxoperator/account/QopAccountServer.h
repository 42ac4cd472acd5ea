#pragma once
// The account service's HTTPS server (Boost.Beast over OpenSSL; platform/
// QopHttpsServer_linux.cpp) on its own
// thread, "ACCOUNT service". One request per connection:
//
//   accept (beyond kMaxConnections, or Options::maxPerClient from one
//      address: closed at once)
//   -> TLS handshake within kHandshakeTimeoutSec -> one request read by
//      Beast's parser within kRequestTimeoutSec (headers at most
//      kMaxHeaderBytes and kMaxHeaderFields, body at most kMaxBodyBytes)
//   -> POST to one of the three paths, a form body, no query string
//      (4xx with "1:reason" otherwise: 400, 404, 405, 413, 415, 431)
//   -> the form checked (QopAccountRequest); a bad one is answered at once
//   -> dispatch: the checked request runs where the accounts live; its
//      answer comes back to this thread
//   -> 200 "CODE:TEXT" (text/plain) within kAnswerTimeoutSec, then close
//
// The access log line names the client's address, the method, the path,
// the HTTP status and the result code: never a body, never a query string.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QopAccountRequest.h"

namespace qbxop {

class QopAccountServer {
public:
    using Done = std::function<void(const QopAccountAnswer&)>;
    // Runs a checked request; false when it cannot be queued (the client
    // then gets 7). done may be called on any thread, once.
    using Dispatch = std::function<bool(const QopAccountRequest&, Done)>;

    struct Options {
        std::string address;  // IPv4 to listen on
        std::uint16_t port = 0;  // 0: any free port (tests)
        std::string certFile;  // server certificate (and chain), PEM
        std::string keyFile;   // its key, PEM
        // Connections of one client address at once; 0: kMaxConnectionsPerClient.
        int maxPerClient = 0;
    };

    QopAccountServer(const Options& options, Dispatch dispatch);
    ~QopAccountServer();
    QopAccountServer(const QopAccountServer&) = delete;
    QopAccountServer& operator=(const QopAccountServer&) = delete;

    // Loads the certificate, binds and starts the thread: false with a message.
    bool start(std::string& message);
    // Stops accepting, ends open connections and joins the thread.
    void stop();
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace qbxop
