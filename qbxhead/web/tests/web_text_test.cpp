// The account web client without a network: URLs and form bodies, header
// order, method names, the history splitter, the service setting of a
// network's folder, the answers' texts and the progress dialog's logic.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <fstream>

#include "JelvanProgressDialog.h"
#include "JfsWEB.h"
#include "JprTestDir.h"
#include "JwsAccountService.h"
#include "JwsCurlOp.h"
#include "JwsHttpReq.h"
#include "JelvanQueueView.h"

namespace jelvan {
namespace {

using testsupport::JprTestDir;

// Wraps a text for a StrMap value. A null pointer in the same place means something else: the key
// stands without a value, so s("") encodes as "a=" but nullptr as just "a".
JwsHttpReq::StrPtr s(const std::string& t) { return std::make_shared<const std::string>(t); }

// Each row builds a request and compares the whole URL. Port 0 stands for "none given"; it and the
// scheme's own port (443 for https, 80 for http) leave the URL without a port, while 8443 is
// written as ":8443".
TEST(WebUrl, BuiltFromHostPortPathAndEncodedQuery) {
    struct Case {
        const char* name;
        bool secure;
        std::uint16_t port;
        // Rows may list keys in any order: the map sorts them, so b before a still comes out as
        // "a=1&b=2".
        JwsHttpReq::StrMap query;
        std::string url;
    } cases[] = {
        {"no query, no question mark", true, 0, {}, "https://h.test/p"},
        {"keys in byte order", true, 0, {{"b", s("2")}, {"a", s("1")}}, "https://h.test/p?a=1&b=2"},
        {"bare key", true, 0, {{"b", s("x")}, {"a", nullptr}}, "https://h.test/p?a&b=x"},
        {"scheme's own port left out", true, 443, {}, "https://h.test/p"},
        {"other port written", true, 8443, {}, "https://h.test:8443/p"},
        {"plain http", false, 80, {}, "http://h.test/p"},
        {"separators escaped", true, 0, {{"k", s("a&b=c d")}}, "https://h.test/p?k=a%26b%3Dc+d"},
        {"non-ASCII escaped", true, 0, {{"n\xC3\xA9", s("\xE2\x82\xAC")}}, "https://h.test/p?n%C3%A9=%E2%82%AC"},
    };
    for (const Case& c : cases) {
        // The query goes in raw and is escaped while the URL is built. Escaping it beforehand
        // would turn each % into %25.
        const auto req = JwsHttpReq::create("h.test", JwsHttpReq::GET, c.secure, "/p", c.query, c.port, {}, nullptr);
        EXPECT_EQ(c.url, *req->getFullURLStrPtr()) << c.name;
    }
}

// Separators inside a value have to be escaped, or the value could add a field: "a&pass2=b" stays
// one field as "a%26pass2%3Db". A blank becomes "+", which is why a real plus must become %2B. The
// row with the NUL gives its length, 5, because a plain literal would end at that byte.
TEST(WebForm, FieldsEncodedAsFormBody) {
    struct Case {
        const char* name;
        JwsHttpReq::StrMap fields;
        std::string body;
    } cases[] = {
        {"change password in key order",
         {{"user", s("u")}, {"oldpass", s("o")}, {"newpass", s("n")}, {"domain", s("d")}},
         "domain=d&newpass=n&oldpass=o&user=u"},
        {"ampersand and equals", {{"pass", s("a&pass2=b")}}, "pass=a%26pass2%3Db"},
        {"blanks and plus", {{"user", s("a b+c")}}, "user=a+b%2Bc"},
        {"percent and slash", {{"p", s("100%/x")}}, "p=100%25%2Fx"},
        {"UTF-8 bytes", {{"user", s("J\xC3\xBCrg")}}, "user=J%C3%BCrg"},
        {"line breaks and NUL", {{"p", s(std::string("a\r\n\0b", 5))}}, "p=a%0D%0A%00b"},
        {"safe characters kept", {{"e", s("Ab9*-._")}}, "e=Ab9*-._"},
        {"empty value, bare key", {{"a", s("")}, {"b", nullptr}}, "a=&b"},
        {"no fields", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.body, jws_form_encode(c.fields)) << c.name;
}

// The count is of visits for which the callback returned true, not of headers. A false return does
// not stop the walk: Referer is third in order and refused, yet User-Agent after it is still seen,
// giving four names and a count of 3.
TEST(WebHeaders, VisitedInByteOrderAndCounted) {
    const JwsHttpReq::StrMap headers = {
        {"User-Agent", s("QubrixAgent")}, {"Referer", s("Qubrix")}, {"Content-Type", s("x")}, {"Accept", s("*/*")}};
    const auto req = JwsHttpReq::create("h", JwsHttpReq::POST, true, "/", {}, 0, headers, nullptr);
    std::vector<std::string> seen;
    const int n = req->foreach_Header([&seen](const std::string& name, const JwsHttpReq::StrPtr&) {
        seen.push_back(name);
        return name != "Referer";
    });
    EXPECT_EQ(3, n);
    EXPECT_EQ((std::vector<std::string>{"Accept", "Content-Type", "Referer", "User-Agent"}), seen);
    // With no headers the callback has nothing to accept, so the count is 0 and not an error
    // value.
    const auto none = JwsHttpReq::create("h", JwsHttpReq::GET, true, "/", {}, 0, {}, nullptr);
    EXPECT_EQ(0, none->foreach_Header([](const std::string&, const JwsHttpReq::StrPtr&) { return true; }));
}

// Checks the pieces handed to libcurl: the header list and the two byte callbacks. The callbacks
// are plain functions that get their object through the last pointer, as libcurl passes it.
TEST(WebCurlParts, HeaderLinesAndByteSinks) {
    JwsCurlOp::CurlHeaderList list;
    EXPECT_TRUE(list.appendHeader("Accept", s("*/*")));
    // A null value still makes a line, with the colon and blank kept: "X-Empty: ".
    EXPECT_TRUE(list.appendHeader("X-Empty", nullptr));
    // A line break would smuggle in a header of its own.
    EXPECT_FALSE(list.appendHeader("X-Bad", s("a\r\nHost: evil.test")));
    // The name is checked for line breaks as well as the value. A refused header leaves the list
    // as it was, which the two lines collected below confirm.
    EXPECT_FALSE(list.appendHeader("X\nBad", s("a")));
    std::vector<std::string> lines;
    for (curl_slist* l = list.get(); l; l = l->next) lines.push_back(l->data);
    EXPECT_EQ((std::vector<std::string>{"Accept: */*", "X-Empty: "}), lines);

    std::string target;
    // The sink appends to the caller's string, so target must outlive it. The 5 is the most bytes
    // it will hold in total over all calls, not per call.
    JwsCurlOp::str_visitor sink(target, 5);
    char bytes[] = "abcdef";
    // libcurl gives a size and a count; the byte count is their product, here 2 * 2 = 4, and the
    // return value must equal it to signal success.
    EXPECT_EQ(4u, JwsCurlOp::str_visitor::curl_to_user(bytes, 2, 2, &sink));
    // Four bytes are held and two more would make 6, over the limit of 5. Nothing is taken, not
    // even the one byte that would fit, so the next call can still add "e". libcurl ends a
    // transfer when the callback returns less than it was given.
    EXPECT_EQ(0u, JwsCurlOp::str_visitor::curl_to_user(bytes, 1, 2, &sink));  // past the limit: a short write
    EXPECT_EQ(1u, JwsCurlOp::str_visitor::curl_to_user(bytes + 4, 1, 1, &sink));
    EXPECT_EQ("abcde", target);
    // SIZE_MAX * 2 wraps to SIZE_MAX - 1, and adding the 5 bytes already held wraps again to 3,
    // which would seem to be within the limit. The product has to be checked before it is used in
    // such a sum.
    EXPECT_EQ(0u, JwsCurlOp::str_visitor::curl_to_user(bytes, SIZE_MAX, 2, &sink));  // overflowing count

    const std::string body = "0123456789";
    JwsCurlOp::str_visitor_const source(body);
    char buf[8];
    std::string read;
    // Ten bytes in pieces of at most 4 arrive as 4, 4 and 2. The source keeps its own position
    // between calls, and 0 tells libcurl that the body is complete.
    for (std::size_t n; (n = JwsCurlOp::str_visitor_const::user_to_curl(buf, 1, 4, &source)) > 0;) read.append(buf, n);
    EXPECT_EQ(body, read);
    // Once at its end the source stays there; it does not start over.
    EXPECT_EQ(0u, JwsCurlOp::str_visitor_const::user_to_curl(buf, 1, 4, &source));
}

TEST(WebMethod, NamesOfTheTableOnly) {
    const char* names[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"};
    // The method number is the index into the table, so the order of the names above has to match
    // the numbering.
    for (int m = 0; m < 8; ++m) EXPECT_EQ(names[m], JwsHttpReq::srefMethodStr(m));
    // Numbers just outside the table on either side give an empty name instead of reading past it.
    EXPECT_EQ("", JwsHttpReq::srefMethodStr(8));
    EXPECT_EQ("", JwsHttpReq::srefMethodStr(-1));
}

// The tokens are appended to what the vector already holds, and the result is the vector's size
// afterwards, not the number of tokens found: "  one two " added to {"z"} returns 3. The
// delimiters are a set of single characters, so "|," splits at either one.
TEST(WebTokenize, SplitsWithoutEmptyTokens) {
    struct Case {
        std::string text;
        std::string delims;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {"a||b|", "|", {}, {"a", "b"}},
        {"", "|", {"x"}, {"x"}},
        {"|||", "|", {}, {}},
        {"  one two ", " ", {"z"}, {"z", "one", "two"}},
        {"a|b,c", "|,", {}, {"a", "b", "c"}},
        {"abc", "|", {}, {"abc"}},
    };
    // Not const, because tokenize writes its tokens into the row's own before vector. The
    // comparison after the call relies on that change.
    for (Case& c : cases) {
        EXPECT_EQ(c.after.size(), tokenize(c.text, c.delims, c.before)) << c.text;
        EXPECT_EQ(c.after, c.before) << c.text;
    }
}

// Accepts https with a host, an optional port from 1 to 65535 and at most a closing slash. A path,
// a query, a user part or a blank in the host is refused. Without a port it is 443, but a colon
// with nothing after it is an error, not the default.
TEST(WebService, SettingUrlParsed) {
    struct Case {
        std::string url;
        bool ok;
        std::string host;
        std::uint16_t port;
    } cases[] = {
        {"https://acct.example.test/", true, "acct.example.test", 443},
        {"https://127.0.0.1:8443/", true, "127.0.0.1", 8443},
        {"https://h:8443", true, "h", 8443},
        {"http://h/", false, "", 0},
        {"https://", false, "", 0},
        {"https://h:0/", false, "", 0},
        {"https://h:65536/", false, "", 0},
        {"https://h:/", false, "", 0},
        {"https://h:12x/", false, "", 0},
        {"https://u@h/", false, "", 0},
        {"https://h/path/", false, "", 0},
        {"https://h?q=1", false, "", 0},
        {"https://h h/", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        JwsAccountService out;
        std::string reason;
        EXPECT_EQ(c.ok, JwsAccountService::parseUrl(c.url, out, reason)) << c.url;
        // Host and port are compared only on success. For a refused URL the caller gets a reason,
        // which must not be empty.
        if (c.ok) {
            EXPECT_EQ(c.host, out.host) << c.url;
            EXPECT_EQ(c.port, out.port) << c.url;
        } else {
            EXPECT_FALSE(reason.empty()) << c.url;
        }
    }
}

// Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
// statement, so the file is complete before the next line reads it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A network is a folder under the list folder. Its account-service file holds one or more URLs and
// an optional account-ca.pem sits beside it. The first URL fills host and port, the others go to
// more in file order.
TEST(WebService, NetworkFolderGivesAddressAndAuthority) {
    const std::string list = JprTestDir::fresh("networks");
    // "bare" gets no files at all, and "nonet" further down is deliberately not created: an
    // existing folder without a setting and a missing folder are different cases.
    ASSERT_EQ(0, std::system(("mkdir -p " + list + "/own " + list + "/bad " + list + "/bare " + list + "/big " + list +
                              "/nodes " + list + "/badnode")
                                 .c_str()));
    // A tab and a blank both separate URLs, and the second one has no port, so it has to come out
    // with 443.
    writeFile(list + "/nodes/account-service", "https://198.51.100.1:8443/\thttps://acct.two.test https://198.51.100.3:9/\n");
    // One unusable URL is enough to refuse the whole setting, even though the first node here is
    // good.
    writeFile(list + "/badnode/account-service", "https://198.51.100.1:8443/ http://198.51.100.2/\n");
    // Blanks around the URL are dropped and only the first line counts; "ignored" would otherwise
    // be taken for a second node and refused.
    writeFile(list + "/own/account-service", "  https://acct.own.test:8443/ \nignored\n");
    // The content is no certificate. Resolving only reports the path of the file and does not need
    // it to be readable as one.
    writeFile(list + "/own/account-ca.pem", "x");
    writeFile(list + "/bad/account-service", "http://acct.bad.test/\n");
    writeFile(list + "/big/account-service", std::string(2000, 'a'));

    JwsAccountService out;
    std::string reason;
    ASSERT_TRUE(JwsAccountService::resolve(list, "own", out, reason)) << reason;
    EXPECT_EQ("acct.own.test", out.host);
    EXPECT_EQ(8443, out.port);
    EXPECT_EQ(list + "/own/account-ca.pem", out.trust.caFile);
    EXPECT_EQ("/etc/ssl/certs", out.trust.caPath);

    // Several nodes, tried in this order when one does not answer.
    ASSERT_TRUE(JwsAccountService::resolve(list, "nodes", out, reason)) << reason;
    EXPECT_EQ("198.51.100.1", out.host);
    EXPECT_EQ(8443, out.port);
    ASSERT_EQ(2u, out.more.size());
    EXPECT_EQ("acct.two.test:443", out.more[0].host + ":" + std::to_string(out.more[0].port));
    EXPECT_EQ("198.51.100.3:9", out.more[1].host + ":" + std::to_string(out.more[1].port));
    // The same out was just filled with two further nodes. Resolving "own" again shows that more
    // is emptied, so nodes of one network cannot be tried for another.
    ASSERT_TRUE(JwsAccountService::resolve(list, "own", out, reason)) << reason;
    EXPECT_TRUE(out.more.empty()) << "one node: nothing more";

    // No setting: the built-in service, the system store alone.
    ASSERT_TRUE(JwsAccountService::resolve(list, "bare", out, reason)) << reason;
    EXPECT_EQ(JfsWEB::sref_StrURIHost_4Registration(), out.host);
    EXPECT_EQ(443, out.port);
    // The call before set caFile to the file of "own"; it has to be cleared here, or one network's
    // authority would be used for another's service.
    EXPECT_TRUE(out.trust.caFile.empty());

    // The built-in default network needs no folder: the built-in service.
    ASSERT_TRUE(JwsAccountService::resolve(list, "qubrix-default", out, reason)) << reason;
    EXPECT_EQ(JfsWEB::sref_StrURIHost_4Registration(), out.host);

    // The first three have a folder but an unusable setting. The others are no plain folder names:
    // "../own" would otherwise climb out of the list folder and "a/b" reach below it.
    for (const std::string domain : {"bad", "badnode", "big", "", ".", "..", "../own", "a/b"}) {
        // Cleared each time so that the text of the previous refusal cannot satisfy the check
        // below.
        reason.clear();
        EXPECT_FALSE(JwsAccountService::resolve(list, domain, out, reason)) << domain;
        EXPECT_FALSE(reason.empty()) << domain;
    }
    // No folder of exactly its name: not installed, whatever the built-in
    // service would say; the reason names where networks are looked for.
    for (const std::string domain : {"nonet", "Own", "own ", "qubrix-Default"}) {
        EXPECT_FALSE(JwsAccountService::resolve(list, domain, out, reason)) << domain;
        EXPECT_EQ("network '" + domain + "' is not installed (networks are looked for in " + list + ")", reason);
    }
}

TEST(WebFacade, PostWhileStoppedFailsWithoutCallback) {
    // The state belongs to the class, not to an object, so it is shared by the tests of this
    // process. The refusals below mean nothing if the client is already running.
    ASSERT_NE(WEB_RUNNING, JfsWEB::getCurrState());
    bool called = false;
    const JfsWEB::Callback cb = [&called](const JwsHttpReq::Ptr&, const JwsHttpResp::Ptr&) { called = true; };
    // A post that returns -1 never calls its callback, so a caller has to handle the failure from
    // the return value or it would wait for an answer that does not come.
    EXPECT_EQ(-1, JfsWEB::post2createUser("qubrix-default", "u", "p", "e@x.test", cb));
    EXPECT_EQ(-1, JfsWEB::post2resetPasswd("qubrix-default", "u", "e@x.test", cb));
    EXPECT_EQ(-1, JfsWEB::post2changePasswd("qubrix-default", "u", "o", "n", cb));
    EXPECT_EQ(-1, JfsWEB::post_HTTPS("h.test", "/users/create", {}, cb));
    EXPECT_FALSE(called);

    // Started and stopped again: the state table allows 1 -> 2 only.
    ASSERT_EQ(0, JfsWEB::startup(std::shared_ptr<JpsThread>()));
    EXPECT_EQ(WEB_RUNNING, JfsWEB::getCurrState());
    // A network whose folder name is no name, or that is not installed,
    // refuses the post (the GUI's dialogs send through these).
    EXPECT_EQ(-1, JfsWEB::post2createUser("../etc", "u", "p", "e", cb));
    // From here the running client looks for networks in a new folder without any entries, which
    // makes "nonet" a valid name that is not installed.
    JfsWEB::setDomainListDir(JprTestDir::fresh("networks"));
    EXPECT_EQ(-1, JfsWEB::post2createUser("nonet", "u", "p", "e", cb));
    EXPECT_EQ(-1, JfsWEB::post2resetPasswd("nonet", "u", "e", cb));
    EXPECT_EQ(-1, JfsWEB::post2changePasswd("nonet", "u", "o", "n", cb));
    JwsAccountService service;
    std::string reason;
    // The posts only return -1; resolveService is the way to learn the reason for it.
    EXPECT_FALSE(JfsWEB::resolveService("nonet", service, reason));
    EXPECT_NE(std::string::npos, reason.find("is not installed")) << reason;
    // The folder is kept by the class and would outlast this test, so the temporary one is not
    // left set.
    JfsWEB::setDomainListDir("");
    ASSERT_EQ(0, JfsWEB::shutdown(true));
    EXPECT_EQ(WEB_NONE, JfsWEB::getCurrState());
    EXPECT_EQ(-1, JfsWEB::post2createUser("qubrix-default", "u", "p", "e", cb));
    // Checked again after the shutdown, so it also covers the posts that were refused while the
    // client was running.
    EXPECT_FALSE(called);
}

// The body is "code:text", split at the first colon, so "0:a:b" has the text "a:b". No colon gives
// -1; a code without digits or outside the 32-bit range gives -2. Reading stops at the first
// character that is no digit, so "12ab" is 12 and a NUL after the 0 does no harm.
TEST(WebAnswer, Parse200BodyTable) {
    struct Case {
        std::string body;
        int result;
        std::string text;
    } cases[] = {
        {"0:Account created", 0, "Account created"},
        {"7:Name taken", 7, "Name taken"},
        {"0:", 0, ""},
        {"0:a:b", 0, "a:b"},
        {"  -3:x", -3, "x"},
        {"+5:y", 5, "y"},
        {"12ab:z", 12, "z"},
        {"2147483647:max", INT_MAX, "max"},
        {"-2147483648:min", INT_MIN, "min"},
        {"2147483648:over", -2, "Bad Return Code. Request failed"},
        {"-2147483649:under", -2, "Bad Return Code. Request failed"},
        {"99999999999999999999999999:huge", -2, "Bad Return Code. Request failed"},
        {"abc:x", -2, "Bad Return Code. Request failed"},
        {":x", -2, "Bad Return Code. Request failed"},
        {"-:x", -2, "Bad Return Code. Request failed"},
        {"no colon", -1, "Bad Response. Request failed"},
        {"", -1, "Bad Response. Request failed"},
        {std::string("0\0:x", 4), 0, "x"},
    };
    for (const Case& c : cases) {
        // Starts with a leftover so that the row "0:" proves the text is really set to empty and
        // not just left alone.
        std::string text = "stale";
        EXPECT_EQ(c.result, JelvanProgressDialog::parse_200Body(c.body, text)) << c.body;
        EXPECT_EQ(c.text, text) << c.body;
    }
}

// Random bodies against an oracle built on strtoll: the code before the
// first colon, blanks and a sign allowed, 32-bit range.
TEST(WebAnswer, Parse200BodyMatchesStrtollOracle) {
    // A fixed seed, so that a body that fails turns up again in the next run of the same build.
    std::mt19937 rng(20261214);
    // The NUL is added as a string of its own because the literal would end at it.
    const std::string alphabet = std::string(" \t+-0123456789:ax\xff") + std::string(1, '\0');
    for (int i = 0; i < 20000; ++i) {
        std::string body(rng() % 24, ' ');
        for (char& c : body) c = alphabet[rng() % alphabet.size()];
        // About a quarter of the bodies are plain numbers. Random characters seldom come near the
        // 32-bit limits, while these reach about 8.6 billion either way (up to 2 * 4294967295) and
        // so fall on both sides of them.
        if (rng() % 4 == 0) body = std::to_string(static_cast<std::int64_t>(rng()) * (rng() % 3 == 0 ? -1 : 1) *
                                                  static_cast<std::int64_t>(rng() % 3)) + ":t";
        std::string text;
        const int got = JelvanProgressDialog::parse_200Body(body, text);
        const std::string::size_type colon = body.find(':');
        if (colon == std::string::npos) {
            ASSERT_EQ(-1, got) << body;
            continue;
        }
        const std::string prefix = body.substr(0, colon);
        // strtoll stops at a NUL inside the prefix, just as the parser is expected to.
        const char* start = prefix.c_str();
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier round would mark a good number as bad.
        errno = 0;
        const long long v = std::strtoll(start, &end, 10);
        // Three ways to be bad: no digits at all, which strtoll shows only by leaving end at the
        // start; beyond 64 bits, where it returns a limit and sets ERANGE; and a fine 64-bit
        // number that does not fit an int.
        const bool bad = end == start || errno == ERANGE || v > INT_MAX || v < INT_MIN;
        if (bad) {
            ASSERT_EQ(-2, got) << body;
            ASSERT_EQ("Bad Return Code. Request failed", text) << body;
        } else {
            ASSERT_EQ(v, got) << body;
            ASSERT_EQ(body.substr(colon + 1), text) << body;
        }
    }
}

// Builds a response without a transfer; the body is written through the pointer the response hands
// out.
JwsHttpResp::Ptr answer(int code, const std::string& body) {
    auto resp = JwsHttpResp::create();
    resp->setCode(code);
    *resp->getBodyText() = body;
    return resp;
}

// The host and path show up in the expected "Comm. Error" texts below, so they have to be changed
// together. The port and the body do not appear there.
JwsHttpReq::Ptr createReq() {
    return JwsHttpReq::create("acct.test", JwsHttpReq::POST, true, "/users/create", {}, 443, {}, s("pass=x"));
}

// How an answer ends the dialog: a 2xx body is parsed and only code 0 is a success, a 1xx is
// pending and keeps the window open, other codes are HTTP errors. No response at all is a failed
// transfer, the only case that returns 1; a refusal by the service still returns 0, since an
// answer did arrive.
TEST(WebAnswer, TextsOfTheProgressDialog) {
    struct Case {
        const char* name;
        JwsHttpResp::Ptr resp;
        std::string text;
        bool ok;
        bool messageBox;
        int endCode;  // 1: the window stays open
        int result;
        // The default lets the rows that have a response leave this out.
        JwsTransferFailure failure = JwsTransferFailure::kNone;  // noted on the request
    } cases[] = {
        {"created", answer(200, "0:Account created"), "OK: Account created", true, false, 0, 0},
        {"refused by the service", answer(200, "7:Name taken"), "Error 7 : Name taken", false, true, -1, 0},
        {"any 2xx", answer(299, "0:fine"), "OK: fine", true, false, 0, 0},
        {"no colon", answer(200, "garbage"), "Error -1 : Bad Response. Request failed", false, true, -1, 0},
        {"letter code", answer(200, "x1:t"), "Error -2 : Bad Return Code. Request failed", false, true, -1, 0},
        {"server error", answer(503, "x"), "HTTP Error - 503:x", false, true, -1, 0},
        {"not found", answer(404, "no"), "HTTP Error - 404:no", false, true, -1, 0},
        {"failed transfer", nullptr, "Comm. Error - cannot send HTTP Request 'acct.test:/users/create'\n", false,
         true, -1, 1},
        {"unreachable", nullptr, "Comm. Error - cannot send HTTP Request 'acct.test:/users/create'\n", false, true,
         -1, 1, JwsTransferFailure::kNotCompleted},
        {"certificate refused", nullptr,
         "Comm. Error - cannot send HTTP Request 'acct.test:/users/create': the server's certificate could not be "
         "verified\n",
         false, true, -1, 1, JwsTransferFailure::kPeerNotVerified},
        {"pending", answer(102, "wait"), "Pending - 102 : wait", false, false, 1, 0},
    };
    for (const Case& c : cases) {
        // The view collects what it is told, so each row needs a new one, or boxes and end codes
        // of earlier rows would be counted too.
        auto view = std::make_shared<JelvanQueueView>();
        auto dlg = JelvanProgressDialog::create("t", "m", view);
        const JwsHttpReq::Ptr req = createReq();
        // Has to be set before the answer is handed over, because the text for a missing response
        // depends on it.
        req->setTransferFailure(c.failure);
        EXPECT_EQ(c.result, dlg->gotHttpResp(req, c.resp)) << c.name;
        // Stops here if nothing was shown, since back() on an empty vector is undefined.
        ASSERT_FALSE(view->updates.empty()) << c.name;
        EXPECT_EQ(c.text, view->updates.back().message) << c.name;
        EXPECT_EQ(c.ok, dlg->isOk()) << c.name;
        EXPECT_EQ(c.messageBox ? std::vector<std::string>{c.text} : std::vector<std::string>{}, view->messages)
            << c.name;
        EXPECT_EQ(c.endCode == 1 ? std::vector<int>{} : std::vector<int>{c.endCode}, view->endCodes) << c.name;
        EXPECT_EQ(1, view->fits) << c.name;
    }
}

// The values fit a step of a third of the distance to 99, rounded to the nearest whole number:
// from 55 it is 44 / 3, rounded to 15, giving 70. At 98 the step is 1 / 3, rounded to 0, so the
// bar stays there however many pending answers follow.
TEST(WebAnswer, PendingAnswersApproachButNeverReach99) {
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("t", "m", view);
    std::vector<int> seen;
    for (int i = 0; i < 12; ++i) {
        dlg->gotHttpResp(createReq(), answer(100, ""));
        seen.push_back(dlg->getPercent());
    }
    EXPECT_EQ((std::vector<int>{33, 55, 70, 80, 86, 90, 93, 95, 96, 97, 98, 98}), seen);
    EXPECT_TRUE(view->endCodes.empty());
}

TEST(WebWait, AnswerInTheLastStepStillCounts) {
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("t", "m", view);
    // Queued before the wait, since waitForCompletion itself runs the view's steps. A wait of 900
    // covers three of them, so the answer comes in the last one and the wait must look at the
    // result once more before calling it a timeout.
    view->queue([dlg] { dlg->gotHttpResp(createReq(), answer(200, "0:Account created")); }, 3);
    EXPECT_TRUE(dlg->waitForCompletion(900));
    EXPECT_EQ(3, view->steps);
    EXPECT_TRUE(view->messages.empty());
    EXPECT_EQ(std::vector<int>{0}, view->endCodes);
}

// The user's Cancel ends the wait at once: no time-out box, the window ended.
TEST(WebWait, CancelEndsTheWaitWithoutATimeout) {
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("t", "m", view);
    // The cancel is only a flag on the view; the dialog notices it while waiting, in the second
    // step and long before 60000 is used up.
    view->queue([view] { view->cancel = true; }, 2);
    EXPECT_FALSE(dlg->waitForCompletion(60000));
    EXPECT_TRUE(dlg->wasCancelled());
    EXPECT_FALSE(dlg->hasTimedOut());
    EXPECT_EQ(2, view->steps);
    EXPECT_TRUE(view->messages.empty());
    EXPECT_EQ(std::vector<int>{-1}, view->endCodes);
}

// A failure ends the wait as early as a success does. The user sees one box with the error and no
// timeout box after it.
TEST(WebWait, FailedAnswerEndsTheWaitFalse) {
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("t", "m", view);
    view->queue([dlg] { dlg->gotHttpResp(createReq(), answer(503, "x")); }, 1);
    EXPECT_FALSE(dlg->waitForCompletion(30000));
    EXPECT_EQ(1, view->steps);
    EXPECT_EQ(std::vector<std::string>{"HTTP Error - 503:x"}, view->messages);
}

TEST(WebWait, LateAnswerAfterTimeoutIsReported) {
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("t", "m", view);
    // One step later than a wait of 900 reaches, so the answer is still queued when the wait gives
    // up.
    view->queue([dlg] { dlg->gotHttpResp(createReq(), answer(200, "0:Account created")); }, 4);
    EXPECT_FALSE(dlg->waitForCompletion(900));
    EXPECT_TRUE(dlg->hasTimedOut());
    EXPECT_EQ(std::vector<std::string>{"Timeout waiting for completion"}, view->messages);
    ASSERT_TRUE(view->pending());
    view->dispatchFor(300);  // the GUI's loop goes on after the wait
    EXPECT_TRUE(dlg->isOk());
    // A success normally opens no box. Here the user has already been told of a timeout, so the
    // late result needs one of its own to correct that.
    EXPECT_EQ((std::vector<std::string>{"Timeout waiting for completion",
                                        "Late answer after the timeout: OK: Account created"}),
              view->messages);
    // The timeout alone sent no end code: the single 0 comes from the late answer.
    EXPECT_EQ(std::vector<int>{0}, view->endCodes);
}

// Here the caller drives the dialog without HTTP. A positive percent moves the bar, 100 ends with
// success, -1 ends with a failure and a box, and 0 leaves the percent as it is.
TEST(WebWait, LoginStepsThroughUpdateDialog) {
    auto view = std::make_shared<JelvanQueueView>();
    auto dlg = JelvanProgressDialog::create("t", "m", view);
    dlg->updateDialog("connecting", 40);
    EXPECT_EQ(40, view->updates.back().percent);
    EXPECT_EQ("connecting", view->updates.back().message);
    dlg->updateDialog("ignored", 0);
    EXPECT_EQ(40, dlg->getPercent());
    dlg->updateDialog("refused", -1);
    EXPECT_EQ(std::vector<std::string>{"refused"}, view->messages);
    EXPECT_EQ(std::vector<int>{-1}, view->endCodes);
    // The dialog has already ended, so the wait returns its result at once, without running a
    // step.
    EXPECT_FALSE(dlg->waitForCompletion(30000));
    EXPECT_EQ(0, view->steps);
    // After the end a text with percent 0 is shown in a box, while "ignored", sent with 0 before
    // the end, opened none.
    dlg->updateDialog("again", 0);
    EXPECT_EQ((std::vector<std::string>{"refused", "again"}), view->messages);

    // A second pair, because the first dialog has already ended in failure.
    auto okView = std::make_shared<JelvanQueueView>();
    auto okDlg = JelvanProgressDialog::create("t", "m", okView);
    okDlg->updateDialog("logged in", 100);
    EXPECT_TRUE(okDlg->waitForCompletion(30000));
    EXPECT_EQ(std::vector<int>{0}, okView->endCodes);
    EXPECT_TRUE(okView->messages.empty());
}

}  // namespace
}  // namespace jelvan
