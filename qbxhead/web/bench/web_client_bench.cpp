// qbxweb_bench: requests per second and latency percentiles of the account
// web client's transfer (a fresh connection and TLS handshake per request,
// as the "WEB facade" makes them) from N concurrent clients.
//
//   qbxweb_bench URL [--ca FILE] [--clients N] [--seconds S] [--method GET|POST] [--body TEXT]
//
// URL is https://HOST[:PORT]/PATH. Prints one line:
//   clients=N requests=R failed=F rps=X p50_ms=Y p99_ms=Z
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JprBenchArgs.h"
#include "JwsAccountService.h"
#include "JwsCurlOp.h"

using namespace jelvan;

int main(int argc, char** argv) {
    std::string url, caFile, body = "domain=d&user=u", methodName = "POST";
    int clients = 1;
    int seconds = 5;
    testsupport::JprBenchArgs args(
        "qbxweb_bench",
        "https://HOST[:PORT]/PATH [--ca FILE] [--clients N] [--seconds S] [--method GET|POST] [--body TEXT]");
    args.text("URL", url)
        .text("--ca", caFile)
        .number("--clients", clients, 1, 10000)
        .number("--seconds", seconds, 1, 86400)
        .choice("--method", methodName, {"GET", "POST"})
        .text("--body", body)
        .parseOrExit(argc, argv);
    // Checked up front, so a mistyped path is reported by name before any client starts.
    if (!caFile.empty() && ::access(caFile.c_str(), R_OK) != 0) args.fail("cannot read the CA file '" + caFile + "'");
    const JwsHttpReq::MethodType method = methodName == "GET" ? JwsHttpReq::GET : JwsHttpReq::POST;
    // Split the URL into the service part and the path.
    const std::string::size_type slash = url.find('/', 8);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    JwsAccountService service;
    std::string reason;
    if (!JwsAccountService::parseUrl(url.substr(0, slash), service, reason)) args.fail(reason);
    service.trust.caFile = caFile;

    // Has to run before the client threads exist, as its counterpart has to wait until they are
    // joined.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const JwsHttpReq::StrMap headers = {
        {"Content-Type", std::make_shared<const std::string>("application/x-www-form-urlencoded")}};
    // One request serves all threads: its parts are const and its failure note is atomic. A GET
    // gets a null body, so --body has no effect on it.
    const auto req = JwsHttpReq::create(service.host, method, true, path, {}, service.port, headers,
                                        method == JwsHttpReq::POST ? std::make_shared<const std::string>(body)
                                                                   : JwsHttpReq::StrPtr());
    std::mutex lock;
    std::vector<double> latenciesMs;
    std::atomic<int> failed{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            // Each thread collects its own samples and takes the lock once, after its last
            // transfer, so waiting for the lock never enters a measured time.
            std::vector<double> mine;
            // The end is looked at only between transfers: one begun just before it still runs on,
            // for up to its 30-second time-out.
            while (std::chrono::steady_clock::now() < end) {
                const auto t0 = std::chrono::steady_clock::now();
                const auto resp = JwsCurlOp::perform(req, 30, 0, service.trust);
                const auto t1 = std::chrono::steady_clock::now();
                // A failed transfer or a status outside 200 to 299 leaves no sample, so quick
                // refusals cannot pull the percentiles down.
                if (!resp || resp->getCode() < 200 || resp->getCode() > 299) {
                    ++failed;
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
            std::lock_guard<std::mutex> g(lock);
            latenciesMs.insert(latenciesMs.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    curl_global_cleanup();
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // Needs the sorted vector. With 10 samples, 0.50 picks index 5 and 0.99 picks index 9 (9.9 cut
    // down); min keeps a p of 1 inside the vector.
    auto pct = [&](double p) {
        if (latenciesMs.empty()) return 0.0;
        return latenciesMs[std::min(latenciesMs.size() - 1, static_cast<std::size_t>(p * latenciesMs.size()))];
    };
    // requests counts successes only; the failures stand beside it, not in it.
    std::printf("clients=%d requests=%zu failed=%d rps=%.1f p50_ms=%.2f p99_ms=%.2f\n", clients, latenciesMs.size(),
                failed.load(), static_cast<double>(latenciesMs.size()) / seconds, pct(0.50), pct(0.99));
    return latenciesMs.empty() ? 1 : 0;
}
