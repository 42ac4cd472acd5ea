// The account service's HTTPS server: Boost.Beast over Asio's OpenSSL
// stream (map in QopAccountServer.h). Everything here runs on the
// "ACCOUNT service" thread but the answer callback, which posts back.
#include <pthread.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <unordered_map>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "JprLog.h"
#include "QopAccountConstants.h"
#include "QopAccountServer.h"
#include "QopConnectionTable.h"

namespace qbxop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// What the sessions share with the server: the io_context (a session that
// outlives the server, held by a request still running elsewhere, still
// needs it to close its socket), the table of open connections and the
// poster that answers go back through.
struct Shared {
    std::shared_ptr<asio::io_context> ioc = std::make_shared<asio::io_context>(1);
    std::mutex lock;
    bool stopped = false;  // under lock: answers are no longer posted
    // A session may end on another thread (the last holder of a request
    // in flight), so the table is under a lock of its own.
    std::mutex connsLock;
    QopConnectionTable conns{QopConnectionTable::Limits{kMaxConnections, kMaxConnectionsPerClient,
                                                        kMaxConnectionsPerPrefix}};  // limits set before the thread starts
    QopAccountServer::Dispatch dispatch;

    QopConnectionTable::Decision admit(const std::string& peer) {
        std::lock_guard<std::mutex> g(connsLock);
        return conns.admit(peer);
    }
    void busy(std::uint64_t id) {
        std::lock_guard<std::mutex> g(connsLock);
        conns.setBusy(id);
    }
    void leave(std::uint64_t id) {
        std::lock_guard<std::mutex> g(connsLock);
        conns.remove(id);
    }
    int open() {
        std::lock_guard<std::mutex> g(connsLock);
        return conns.open();
    }
    int openFrom(const std::string& peer) {
        std::lock_guard<std::mutex> g(connsLock);
        return conns.openFrom(peer);
    }
};

std::string lowerText(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    // peer: the client's address; id: its entry in shared->conns.
    Session(const std::shared_ptr<Shared>& shared, tcp::socket&& socket, ssl::context& ctx, const std::string& peer,
            std::uint64_t id)
        : mIoc(shared->ioc), mShared(shared), mSocket(std::move(socket)), mTimer(*shared->ioc), mCtx(ctx),
          mPeer(peer), mId(id) {}
    ~Session() { mShared->leave(mId); }

    // Until its client's first bytes arrive, a connection is only its
    // socket and a timer: the TLS state is made for a client that speaks.
    void run() {
        mHandshakeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kHandshakeTimeoutSec);
        mTimer.expires_at(mHandshakeEnd);
        mTimer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->mStream) return;
            self->onHandshake(beast::error::timeout);
        });
        mSocket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
            self->onFirstBytes(ec);
        });
    }

    // On the server's thread.
    void close() {
        boost::system::error_code ignored;
        mTimer.cancel();
        if (!mStream) {
            mSocket.shutdown(tcp::socket::shutdown_both, ignored);
            mSocket.close(ignored);
            return;
        }
        beast::get_lowest_layer(*mStream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*mStream).close();
    }

private:
    void onFirstBytes(const boost::system::error_code& ec) {
        if (mStream || !mSocket.is_open()) return;  // timed out or closed meanwhile
        mTimer.cancel();
        if (ec) return onHandshake(ec);
        mStream.emplace(std::move(mSocket), mCtx);
        beast::get_lowest_layer(*mStream).expires_at(mHandshakeEnd);
        mStream->async_handshake(ssl::stream_base::server,
                                 [self = shared_from_this()](const boost::system::error_code& e) {
                                     self->onHandshake(e);
                                 });
    }

    void onHandshake(const boost::system::error_code& ec) {
        if (ec) {
            JLOG_DROP(jelvan::JLL_INFO, mPeer, "account service: TLS handshake with %s failed: %s", mPeer,
                      ec.message());
            return close();
        }
        mParser.emplace();
        mParser->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
        mParser->body_limit(kMaxBodyBytes);
        beast::get_lowest_layer(*mStream).expires_after(std::chrono::seconds(kRequestTimeoutSec));
        http::async_read(*mStream, mBuffer, *mParser,
                         [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
                             self->onRead(e);
                         });
    }

    void onRead(const boost::system::error_code& ec) {
        // Its client has said what it had to: no longer idle, whatever the outcome.
        mShared->busy(mId);
        if (ec == http::error::body_limit) return answer(413, {kAccountMalformed, "request too large"});
        if (ec == http::error::header_limit) return answer(431, {kAccountMalformed, "request header too large"});
        if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return answer(400, {kAccountMalformed, "malformed request"});
        }
        if (ec) {
            JLOG_DROP(jelvan::JLL_INFO, mPeer, "account service: no request from %s: %s", mPeer, ec.message());
            return close();
        }
        const auto& req = mParser->get();
        mMethod = std::string(req.method_string());
        const std::string target(req.target());
        mPath = target.substr(0, target.find('?'));
        if (mPath.size() > 64) mPath = mPath.substr(0, 64) + "...";
        if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kMaxHeaderFields) {
            return answer(431, {kAccountMalformed, "too many header fields"});
        }
        const QopAccountRequest::Kind kind = qopAccountPath(mPath);
        if (kind == QopAccountRequest::kNone) return answer(404, {kAccountMalformed, "no such request"});
        if (req.method() != http::verb::post) return answer(405, {kAccountMalformed, "use POST"});
        if (target.find('?') != std::string::npos) {
            return answer(400, {kAccountMalformed, "fields belong in the request body, not in the URL"});
        }
        std::string type(req[http::field::content_type]);
        type = lowerText(type.substr(0, type.find(';')));
        type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
        if (type != "application/x-www-form-urlencoded") {
            return answer(415, {kAccountMalformed, "send the fields as application/x-www-form-urlencoded"});
        }
        QopForm fields;
        std::string why;
        if (!qopParseForm(req.body(), fields, why)) return answer(200, {kAccountMalformed, why});
        QopAccountAnswer error;
        QopAccountRequest checked = qopCheckAccountRequest(mPath, fields, error);
        if (checked.kind == QopAccountRequest::kNone) return answer(200, error);
        // The create limit is counted where the accounts live (the store),
        // over every node.
        checked.client = mPeer;
        // The request leaves this thread; its answer comes back posted.
        std::weak_ptr<Shared> shared = mShared;
        // The session goes back with its answer, so that it normally ends
        // on this thread, not on the one that answered.
        auto box = std::make_shared<std::shared_ptr<Session>>(shared_from_this());
        const bool queued = mShared->dispatch(checked, [box, shared](const QopAccountAnswer& a) {
            std::shared_ptr<Session> self = std::move(*box);
            const auto s = shared.lock();
            if (!s || !self) return;
            std::lock_guard<std::mutex> g(s->lock);
            if (s->stopped) return;
            asio::post(*s->ioc, [self = std::move(self), a] { self->answer(a.httpStatus, a); });
        });
        if (!queued) answer(503, {kAccountUnavailable, "the account service is not running"});
    }

    void answer(unsigned status, const QopAccountAnswer& a) {
        // The access line; refusals are limited per client, so junk cannot fill the log.
        const std::string method = mMethod.empty() ? "-" : mMethod, path = mPath.empty() ? "-" : mPath;
        if (status < 400) {
            JLOG_NOTICE("account service: %s %s %s -> %u %d", mPeer, method, path, status, a.code);
        } else {
            JLOG_DROP(jelvan::JLL_NOTICE, mPeer, "account service: %s %s %s -> %u %d", mPeer, method, path, status,
                      a.code);
        }
        mResponse.result(status);
        mResponse.version(11);
        mResponse.set(http::field::server, "qubrix-operator");
        mResponse.set(http::field::content_type, "text/plain; charset=utf-8");
        mResponse.set(http::field::cache_control, "no-store");
        mResponse.keep_alive(false);
        mResponse.body() = a.body();
        mResponse.prepare_payload();
        // The request may have waited for its answer past the read's deadline.
        beast::get_lowest_layer(*mStream).expires_after(std::chrono::seconds(kAnswerTimeoutSec));
        http::async_write(*mStream, mResponse,
                          [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
                              // One request per connection; the length tells
                              // the client where the answer ends.
                              self->close();
                          });
    }

    std::shared_ptr<asio::io_context> mIoc;  // first: destroyed after the sockets
    std::shared_ptr<Shared> mShared;
    tcp::socket mSocket;  // until the first bytes: then the stream's
    asio::steady_timer mTimer;
    ssl::context& mCtx;
    std::chrono::steady_clock::time_point mHandshakeEnd;
    std::optional<beast::ssl_stream<beast::tcp_stream>> mStream;
    beast::flat_buffer mBuffer;
    std::optional<http::request_parser<http::string_body>> mParser;
    http::response<http::string_body> mResponse;
    const std::string mPeer;
    const std::uint64_t mId;
    std::string mMethod, mPath;
};

void refuse(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.close(ignored);
}

}  // namespace

struct QopAccountServer::Impl {
    Options options;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    ssl::context ctx{ssl::context::tls_server};
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry;
    std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
    std::thread thread;
    std::uint16_t port = 0;

    void accept() {
        acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
            if (ec) {
                // Out of descriptors or the like: wait a little, then go on.
                JLOG_DROP(jelvan::JLL_WARNING, "accept", "account service: accept failed: %s", ec.message());
                retry->expires_after(std::chrono::milliseconds(100));
                retry->async_wait([this](const boost::system::error_code& e) {
                    if (!e) accept();
                });
                return;
            }
            boost::system::error_code peerEc;
            const auto ep = socket.remote_endpoint(peerEc);
            const std::string peer = peerEc ? std::string("?") : ep.address().to_string();
            const QopConnectionTable::Decision d = shared->admit(peer);
            if (d.verdict == QopConnectionTable::Verdict::kClientFull) {
                // Refused at once and cheaply, so that one address opening
                // connections without end does not keep others waiting.
                JLOG_DROP(jelvan::JLL_WARNING, peer, "account service: %d connections open from %s, one refused",
                          shared->openFrom(peer), peer);
                refuse(socket);
            } else if (d.verdict == QopConnectionTable::Verdict::kFull) {
                JLOG_DROP(jelvan::JLL_WARNING, "busy", "account service: %d connections open, one refused",
                          shared->open());
                refuse(socket);
            } else {
                if (d.evicted != 0) {
                    JLOG_DROP(jelvan::JLL_NOTICE, d.evictedClient,
                              "account service: the oldest idle connection (from %s) closed for one from %s",
                              d.evictedClient, peer);
                    const auto it = sessions.find(d.evicted);
                    if (it != sessions.end()) {
                        if (auto old = it->second.lock()) old->close();
                        sessions.erase(it);
                    }
                }
                for (auto it = sessions.begin(); it != sessions.end();) {
                    it = it->second.expired() ? sessions.erase(it) : std::next(it);
                }
                auto s = std::make_shared<Session>(shared, std::move(socket), ctx, peer, d.id);
                sessions.emplace(d.id, s);
                s->run();
            }
            accept();
        });
    }
};

QopAccountServer::QopAccountServer(const Options& options, Dispatch dispatch) : mImpl(std::make_unique<Impl>()) {
    mImpl->options = options;
    mImpl->shared->dispatch = std::move(dispatch);
    QopConnectionTable::Limits limits{kMaxConnections, kMaxConnectionsPerClient, kMaxConnectionsPerPrefix};
    if (options.maxPerClient > 0) limits.perClient = options.maxPerClient;
    mImpl->shared->conns = QopConnectionTable(limits);
}

QopAccountServer::~QopAccountServer() { stop(); }

bool QopAccountServer::start(std::string& message) {
    Impl& m = *mImpl;
    boost::system::error_code ec;
    m.ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                      ec);
    m.ctx.use_certificate_chain_file(m.options.certFile, ec);
    if (ec) {
        message = "cannot read the account service's certificate '" + m.options.certFile + "': " + ec.message();
        return false;
    }
    m.ctx.use_private_key_file(m.options.keyFile, ssl::context::pem, ec);
    if (ec) {
        message = "cannot read the account service's key '" + m.options.keyFile + "': " + ec.message();
        return false;
    }
    const auto address = asio::ip::make_address_v4(m.options.address, ec);
    if (ec) {
        message = "bad account service address '" + m.options.address + "'";
        return false;
    }
    const tcp::endpoint ep(address, m.options.port);
    m.acceptor.emplace(*m.shared->ioc);
    m.retry.emplace(*m.shared->ioc);
    m.acceptor->open(ep.protocol(), ec);
    if (!ec) m.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) m.acceptor->bind(ep, ec);
    if (!ec) m.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        message = "cannot serve accounts on " + m.options.address + ":" + std::to_string(m.options.port) + ": " +
                  ec.message();
        m.acceptor.reset();
        return false;
    }
    m.port = m.acceptor->local_endpoint().port();
    m.accept();
    m.thread = std::thread([ioc = m.shared->ioc] {
        pthread_setname_np(pthread_self(), "ACCOUNT service");
        // A handler that throws loses its connection, not the service.
        for (;;) {
            try {
                ioc->run();
                break;
            } catch (const std::exception& e) {
                JLOG_ERROR("account service: a connection failed: %s", e.what());
            }
        }
    });
    return true;
}

void QopAccountServer::stop() {
    Impl& m = *mImpl;
    if (!m.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m.shared->lock);
        m.shared->stopped = true;
    }
    // Close the listener and every open connection on the server's own
    // thread; run() returns once their handlers have finished.
    asio::post(*m.shared->ioc, [&m] {
        boost::system::error_code ignored;
        m.acceptor->close(ignored);
        m.retry->cancel();
        for (auto& entry : m.sessions) {
            if (auto s = entry.second.lock()) s->close();
        }
        m.sessions.clear();
    });
    m.thread.join();
    m.acceptor.reset();
    m.retry.reset();
}

std::uint16_t QopAccountServer::port() const { return mImpl->port; }

}  // namespace qbxop
