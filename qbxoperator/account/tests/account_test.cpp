// The account service's pieces without the network: form bodies and
// request checks (tables), reset tokens with time stepped, the accounts of
// a real network's store changed as the service changes them, and the
// certificates init makes, judged by openssl itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "JdbUtils.h"
#include "JipHostID.h"
#include "JprCrypto.h"
#include "QopAccountCerts.h"
#include "QopAccountConstants.h"
#include "QopAccountRequest.h"
#include "QopAccounts.h"
#include "QopFiles.h"
#include "QopSqliteStore.h"
#include "QopStoringPeer.h"
#include "QopTestKit.h"

using namespace qbxop;
using namespace qoptest;
using namespace jelvan;

// Tests the account code at three depths. The table tests call the form parser and the request
// check directly; the token tests run QopResetTokens on a database of their own and pass the time
// in as a number; the rest use Net, which initialises a whole network and sends forms through the
// check and then the account handler with a clock that it advances itself. Results are read back
// from where they end up: the store's password records, the mail spool, file modes and the exit
// status of the openssl command. Steps within a test build on the earlier ones, so their order
// matters.
TEST(QopAccountForm, Table) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        QopForm fields;
    };
    // A value of exactly the allowed size, from which the cases step one byte over the limit.
    const std::string big(kMaxFieldValueBytes, 'x');
    // The limit counts decoded bytes: big without its first byte plus "%41%41" decodes to the
    // limit minus 1 plus 2, one byte too many. Escapes are decoded after the split into pairs, so
    // "a%26b%3Dc+d" stays one value, "a&b=c d".
    const Case cases[] = {
        {"plain", "a=1&b=2", true, {{"a", "1"}, {"b", "2"}}},
        {"escapes and plus", "pass=a%26b%3Dc+d&user=%C3%A9", true, {{"pass", "a&b=c d"}, {"user", "\xC3\xA9"}}},
        {"empty value and bare name", "a=&b", true, {{"a", ""}, {"b", ""}}},
        {"value at the limit", "v=" + big, true, {{"v", big}}},
        {"value over the limit", "v=" + big + "x", false, {}},
        {"escaped value over the limit", "v=" + big.substr(1) + "%41%41", false, {}},
        {"name over the limit", std::string(kMaxFieldNameBytes + 1, 'n') + "=1", false, {}},
        {"cut escape", "a=%4", false, {}},
        {"cut escape at the end", "a=%", false, {}},
        {"not hex", "a=%zz", false, {}},
        {"repeated", "a=1&a=2", false, {}},
        {"empty name", "=1", false, {}},
        {"empty pair", "a=1&&b=2", false, {}},
        {"empty body", "", false, {}},
        {"too many", "a=1&b=1&c=1&d=1&e=1&f=1&g=1&h=1&i=1", false, {}},
        {"NUL escaped", "a=%00", true, {{"a", std::string(1, '\0')}}},
    };
    for (const Case& c : cases) {
        QopForm f;
        std::string why;
        EXPECT_EQ(qopParseForm(c.body, f, why), c.ok) << c.name;
        // Fields are compared only for accepted bodies; a refused one has to give a reason, since
        // the server sends that text to the client.
        if (c.ok) EXPECT_EQ(f, c.fields) << c.name;
        else EXPECT_FALSE(why.empty()) << c.name;
    }
}

TEST(QopAccountRequest, Table) {
    struct Case {
        const char* name;
        std::string path;
        QopForm fields;
        int code;  // kAccountOk: accepted
    };
    // A form that passes every check. The refused cases start from a valid form and spoil one
    // thing, so the expected code has a single cause.
    const QopForm create = {{"domain", "lab"}, {"email", "a@b.example"}, {"pass", "secret1"},
                            {"pass2", "secret1"}, {"user", "alice"}};
    // Takes the form by value, so the constant base form stays as it is for the other cases.
    auto with = [](QopForm f, const std::string& k, const std::string& v) {
        f[k] = v;
        return f;
    };
    auto without = [](QopForm f, const std::string& k) {
        f.erase(k);
        return f;
    };
    const QopForm change = {{"domain", "lab"}, {"newpass", "newsecret"}, {"oldpass", "x"}, {"user", "alice"}};
    const QopForm reset = {{"domain", "lab"}, {"email", "a@b.example"}, {"user", "alice"}};
    // Cases about password length change pass and pass2 together, since otherwise the mismatch
    // alone would explain the refusal. The line break in the email matters because the address is
    // written into the "To:" line of a mail, where it would start a header of its own.
    const Case cases[] = {
        {"create", "/users/create", create, kAccountOk},
        {"change", "/users/passchange", change, kAccountOk},
        {"reset", "/users/passreset", reset, kAccountOk},
        {"other path", "/users/delete", create, kAccountMalformed},
        {"missing field", "/users/create", without(create, "pass2"), kAccountMalformed},
        {"unknown field", "/users/passreset", with(reset, "pass", "x"), kAccountMalformed},
        {"no domain", "/users/create", with(create, "domain", ""), kAccountWrongDomain},
        {"user with a dot", "/users/create", with(create, "user", "al.ice"), kAccountBadUser},
        {"user with a blank", "/users/create", with(create, "user", "al ice"), kAccountBadUser},
        {"empty user", "/users/passreset", with(reset, "user", ""), kAccountBadUser},
        {"long user", "/users/create", with(create, "user", std::string(65, 'a')), kAccountBadUser},
        {"passwords differ", "/users/create", with(create, "pass2", "secret2"), kAccountBadPassword},
        {"short password", "/users/create", with(with(create, "pass", "abc"), "pass2", "abc"), kAccountBadPassword},
        {"4 characters", "/users/create", with(with(create, "pass", "abcd"), "pass2", "abcd"), kAccountBadPassword},
        {"5 characters, the clients' shortest", "/users/create", with(with(create, "pass", "abcde"), "pass2", "abcde"),
         kAccountOk},
        {"5-character new password", "/users/passchange", with(change, "newpass", "abcde"), kAccountOk},
        {"long password", "/users/create",
         with(with(create, "pass", std::string(kMaxPasswordBytes + 1, 'p')), "pass2",
              std::string(kMaxPasswordBytes + 1, 'p')),
         kAccountBadPassword},
        {"password with & and =", "/users/create", with(with(create, "pass", "a&b=c d"), "pass2", "a&b=c d"),
         kAccountOk},
        {"short new password", "/users/passchange", with(change, "newpass", "abc"), kAccountBadPassword},
        {"empty old password", "/users/passchange", with(change, "oldpass", ""), kAccountDenied},
        {"no @", "/users/create", with(create, "email", "ab.example"), kAccountBadEmail},
        {"two @", "/users/passreset", with(reset, "email", "a@b@c.example"), kAccountBadEmail},
        {"header injection", "/users/passreset", with(reset, "email", "a@b.example\nBcc: x@y.example"),
         kAccountBadEmail},
        {"no dot in host", "/users/passreset", with(reset, "email", "a@localhost"), kAccountBadEmail},
    };
    for (const Case& c : cases) {
        QopAccountAnswer error;
        const QopAccountRequest r = qopCheckAccountRequest(c.path, c.fields, error);
        // An accepted request is recognised by its kind alone; the error body is printed only to
        // explain a failure. For a refused one the kind must be kNone, because callers test just
        // that before they go on.
        if (c.code == kAccountOk) {
            EXPECT_NE(r.kind, QopAccountRequest::kNone) << c.name << ": " << error.body();
        } else {
            EXPECT_EQ(r.kind, QopAccountRequest::kNone) << c.name;
            EXPECT_EQ(error.code, c.code) << c.name << ": " << error.body();
        }
    }
}

namespace {

// A store of one case's own, the tokens' home.
struct TokenStore {
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    TokenStore() : dir(freshDir("tokens")) {
        std::string why;
        store = QopSqliteStore::open(dir + "/store.db", true, why);
        EXPECT_TRUE(store) << why;
    }
    std::string dir;
    QopStore::Ptr store;
};

// The constants are in milliseconds while the token calls take microseconds, so a gap of 60000 ms
// would become 60000000 here.
constexpr std::int64_t kLifeUs = kResetTokenLifeMs * 1000, kGapUs = kResetMailGapMs * 1000;

}  // namespace

TEST(QopResetTokens, SingleUseExpiringAndPerAccount) {
    TokenStore ts;
    QopResetTokens tokens(*ts.store, &qopRandomBytes);
    const std::int64_t t0 = 1000000;
    std::string a, b, c1, c2;
    ASSERT_EQ(tokens.issue("alice.lab", t0, a), QopResetTokens::kIssued);
    // Each random byte is written as two characters.
    ASSERT_EQ(a.size(), 2 * kResetTokenBytes);
    struct Case {
        const char* name;
        std::string account, candidate;
        std::int64_t atUs;
        QopResetTokens::Redeemed expected;
    };
    std::string wrong = a;
    // Changes the last digit to one that surely differs: a 0 becomes 1, anything else becomes 0.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // The order counts. The three refusals come first and must not use the token up, since the
    // fourth case still redeems it. The last case goes back to t0 + 1, well before expiry, so only
    // the earlier use can explain its refusal.
    const Case cases[] = {
        {"another account's token", "bob.lab", a, t0, QopResetTokens::kRefused},
        {"shorter", "alice.lab", a.substr(1), t0, QopResetTokens::kRefused},
        {"one digit off", "alice.lab", wrong, t0, QopResetTokens::kRefused},
        {"the last microsecond", "alice.lab", a, t0 + kLifeUs - 1, QopResetTokens::kRedeemed},
        {"used once already", "alice.lab", a, t0 + 1, QopResetTokens::kRefused},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens.redeem(c.account, c.candidate, c.atUs), c.expected) << c.name;

    // This is the same instant as the first issue, so the gap between mails would refuse it if the
    // redeemed token still counted.
    ASSERT_EQ(tokens.issue("alice.lab", t0, b), QopResetTokens::kIssued) << "a used token holds nothing back";
    // The lifetime excludes its end: the table redeems at t0 + kLifeUs - 1, and one microsecond
    // later is too late.
    EXPECT_EQ(tokens.redeem("alice.lab", b, t0 + kLifeUs), QopResetTokens::kRefused) << "expired";

    ASSERT_EQ(tokens.issue("alice.lab", t0 + kLifeUs, c1), QopResetTokens::kIssued) << "an expired one is replaced";
    // Exactly one full gap after c1 is late enough; the next test shows that one microsecond less
    // is not.
    ASSERT_EQ(tokens.issue("alice.lab", t0 + kLifeUs + kGapUs, c2), QopResetTokens::kIssued);
    EXPECT_NE(c1, c2);
    EXPECT_EQ(tokens.redeem("alice.lab", c1, t0 + kLifeUs + kGapUs), QopResetTokens::kRefused)
        << "a newer token replaces the older";
    // Redeemed at the same instant at which c1 was refused, so the time plays no part in that
    // refusal.
    EXPECT_EQ(tokens.redeem("alice.lab", c2, t0 + kLifeUs + kGapUs), QopResetTokens::kRedeemed);
}

TEST(QopResetTokens, OneMailAMinuteAndNoRandomNoToken) {
    TokenStore ts;
    QopResetTokens tokens(*ts.store, &qopRandomBytes);
    std::string t, again;
    ASSERT_EQ(tokens.issue("alice.lab", 1000, t), QopResetTokens::kIssued);
    // One microsecond short of the gap. The request is refused and the output stays empty, so no
    // second token exists beside the first.
    EXPECT_EQ(tokens.issue("alice.lab", 1000 + kGapUs - 1, again), QopResetTokens::kTooSoon);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(tokens.redeem("alice.lab", t, 1001), QopResetTokens::kRedeemed) << "the kept token still works";
    EXPECT_EQ(tokens.issue("bob.lab", 1000, again), QopResetTokens::kIssued) << "per account";
    // A random source that yields nothing, just as qopRandomBytes does when OpenSSL fails.
    QopResetTokens broken(*ts.store, [](std::size_t) { return std::string(); });
    EXPECT_EQ(broken.issue("carol.lab", 0, again), QopResetTokens::kIssueFailed);
    // The string held the token issued for bob just before, so this also shows that a failed issue
    // clears its output.
    EXPECT_TRUE(again.empty());
}

namespace {

// A network made by init with its account service, and the storing peer
// the service changes accounts through.
struct Net {
    // The steps depend on each other: the network is made and loaded, then the account service is
    // added to it, and only then is the store opened for the peer.
    Net() {
        JprCrypto::setupOpenSSL();
        dir = freshDir("acct");
        QopNetworkSpec s;
        s.network = "lab";
        s.address = "198.51.100.7";
        s.udpPort = 4433;
        QopOperator op(dir);
        std::string msg;
        EXPECT_EQ(op.init(s, 512, kT0, msg), QopOperator::kOk) << msg;
        EXPECT_TRUE(op.load(msg)) << msg;
        EXPECT_EQ(qopAccountInit(op, 8443, "accounts.lab.example", msg), QopOperator::kOk) << msg;
        // Starts the test's clock one second after the network time that belongs to kT0; ask moves
        // it on from there.
        now = op.networkNowUs(kT0) + 1000000;
        auto store = QopSqliteStore::open(dir + "/store.db", false, msg);
        peer = std::make_shared<QopStoringPeer>(store, op.nodeId()->refHITPtr());
        accounts = std::make_unique<QopAccounts>(op);
    }
    // Takes the way a request takes in the server: the form is checked first, and only an accepted
    // request reaches the account handler. A refused one returns the check's own answer and leaves
    // the clock alone.
    QopAccountAnswer ask(const std::string& path, const QopForm& f) {
        QopAccountAnswer error;
        const QopAccountRequest r = qopCheckAccountRequest(path, f, error);
        if (r.kind == QopAccountRequest::kNone) return error;
        // One millisecond per handled request, so that no two changes carry the same time. Tests
        // that step the clock have to allow for it.
        now += 1000;
        return accounts->handle(*peer, r, now);
    }
    // How many of the live password records of the account each password opens.
    int opens(const std::string& name, const std::string& password) {
        std::vector<QopRow> rows;
        EXPECT_TRUE(peer->store()->loadKey(*JipHostID::getKeyStrQ_4PrivKeyDtm(name), rows));
        int n = 0;
        for (const QopRow& r : rows) {
            // Withdrawn and hidden records are left out; if they were counted, a retired password
            // would still seem to work.
            if (r.isRemoval() || r.hidden) continue;
            const auto d = JtvVal_DHT_DATUM::create(r.datum);
            // The password is tried by opening the private key with it. A result of 1 therefore
            // means that exactly one live record accepts it, and 0 that none does.
            if (d && JipMyHostID::createFromPrivKeyStr(name, d->getValue(), false, password)) ++n;
        }
        return n;
    }
    // The result of the read is ignored, because before the first mail there may be no file; the
    // tests then expect an empty text.
    std::string spool() {
        std::string text, why;
        qopReadFile(dir + "/mail.spool", text, why);
        return text;
    }
    std::string dir;
    std::int64_t now = 0;
    QopStoringPeer::Ptr peer;
    std::unique_ptr<QopAccounts> accounts;
};

// Sends the password twice, as the check demands, so tests of other rules do not trip over a
// mismatch.
QopForm createForm(const std::string& user, const std::string& pass, const std::string& email = "a@b.example") {
    return {{"domain", "lab"}, {"email", email}, {"pass", pass}, {"pass2", pass}, {"user", user}};
}
// The domain is sent in capitals on purpose: every change that succeeds also shows that its case
// does not matter.
QopForm changeForm(const std::string& user, const std::string& oldpass, const std::string& newpass) {
    return {{"domain", "LAB"}, {"newpass", newpass}, {"oldpass", oldpass}, {"user", user}};
}

}  // namespace

// The account is requested as "Alice" and looked up as "alice.lab", so the name is lowered and
// joined with the domain. The second request in lower case must then count as the same account.
TEST(QopAccounts, CreateMakesTheRecordsAndRefusesADuplicate) {
    Net net;
    const auto a = net.ask("/users/create", createForm("Alice", "a&b=c d é"));
    EXPECT_EQ(a.code, kAccountOk) << a.body();
    EXPECT_EQ(net.opens("alice.lab", "a&b=c d é"), 1);
    EXPECT_EQ(net.opens("alice.lab", "wrongpass"), 0);
    std::string email, key;
    bool kept = false;
    ASSERT_TRUE(net.peer->store()->loadAccountRecord("alice.lab", email, key, kept));
    EXPECT_TRUE(kept) << "what a reset needs is in the store";
    EXPECT_EQ(email, "a@b.example");
    EXPECT_EQ(net.ask("/users/create", createForm("alice", "other123")).code, kAccountExists);
    EXPECT_EQ(net.opens("alice.lab", "other123"), 0) << "the duplicate changed nothing";
    // The form is valid apart from its domain, which is not the network that Net made, so the
    // domain alone causes the refusal.
    auto foreign = createForm("bob", "secret1");
    foreign["domain"] = "othernet";
    EXPECT_EQ(net.ask("/users/create", foreign).code, kAccountWrongDomain);
    EXPECT_EQ(net.opens("bob.lab", "secret1"), 0);
}

// The clients' dialogs send passwords of 5 to 20 characters: each makes an
// account whose record opens with it, and is taken as a new one; shorter
// ones are refused before anything is made.
TEST(QopAccounts, EveryPasswordLengthTheClientsSendMakesAnAccount) {
    Net net;
    struct Case {
        const char* user;
        std::string password;
        int code;
    } cases[] = {
        {"four", "4chr", kAccountBadPassword},
        {"five", "5char", kAccountOk},
        {"fiveutf", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", kAccountOk},  // 5 letters, 10 bytes
        {"twenty", std::string(20, 'p'), kAccountOk},
    };
    for (const Case& c : cases) {
        const auto a = net.ask("/users/create", createForm(c.user, c.password));
        EXPECT_EQ(a.code, c.code) << c.user << ": " << a.body();
        // The store is asked as well as the answer: a refused password must leave no record that
        // opens with it.
        EXPECT_EQ(net.opens(std::string(c.user) + ".lab", c.password), c.code == kAccountOk ? 1 : 0) << c.user;
    }
    const auto changed = net.ask("/users/passchange", changeForm("five", "5char", "new5c"));
    EXPECT_EQ(changed.code, kAccountOk) << changed.body();
    EXPECT_EQ(net.opens("five.lab", "new5c"), 1);
    // The minimum length holds for a change too, and the check after it shows that the refused
    // change left the current password working.
    EXPECT_EQ(net.ask("/users/passchange", changeForm("five", "new5c", "4chr")).code, kAccountBadPassword);
    EXPECT_EQ(net.opens("five.lab", "new5c"), 1);
}

TEST(QopAccounts, ChangeNeedsTheOldPasswordAndRetiresIt) {
    Net net;
    ASSERT_EQ(net.ask("/users/create", createForm("alice", "first-pw")).code, kAccountOk);
    // A wrong password and an unknown user get the same code, so the answer does not tell which of
    // the two was wrong.
    EXPECT_EQ(net.ask("/users/passchange", changeForm("alice", "wrong-pw", "second-pw")).code, kAccountDenied);
    EXPECT_EQ(net.ask("/users/passchange", changeForm("nobody", "first-pw", "second-pw")).code, kAccountDenied);
    EXPECT_EQ(net.opens("alice.lab", "first-pw"), 1);
    EXPECT_EQ(net.opens("alice.lab", "second-pw"), 0);
    const auto a = net.ask("/users/passchange", changeForm("alice", "first-pw", "second-pw"));
    EXPECT_EQ(a.code, kAccountOk) << a.body();
    EXPECT_EQ(net.opens("alice.lab", "second-pw"), 1);
    EXPECT_EQ(net.opens("alice.lab", "first-pw"), 0) << "the old record is withdrawn";
    EXPECT_EQ(net.ask("/users/passchange", changeForm("alice", "first-pw", "third-pw")).code, kAccountDenied);
    // A second change starts from a record that was itself made by a change, not by the creation.
    EXPECT_EQ(net.ask("/users/passchange", changeForm("alice", "second-pw", "third-pw")).code, kAccountOk);
    EXPECT_EQ(net.opens("alice.lab", "third-pw"), 1);
    EXPECT_EQ(net.opens("alice.lab", "second-pw"), 0);
}

TEST(QopAccounts, ResetMailsASingleUseTokenOnlyOnAMatch) {
    Net net;
    // The address is stored with capitals and requested without them. The match ignores case,
    // while the mail further down must go to the address as it was stored.
    ASSERT_EQ(net.ask("/users/create", createForm("alice", "first-pw", "Alice@Mail.example")).code, kAccountOk);
    const QopForm wrongMail = {{"domain", "lab"}, {"email", "eve@mail.example"}, {"user", "alice"}};
    const QopForm unknown = {{"domain", "lab"}, {"email", "alice@mail.example"}, {"user", "nobody"}};
    const QopForm match = {{"domain", "lab"}, {"email", "alice@mail.example"}, {"user", "alice"}};
    // A wrong address is answered with success, and this body is the yardstick: an unknown user
    // and a real match must give the very same text, so that nobody can find out which accounts
    // exist.
    const auto noMatch = net.ask("/users/passreset", wrongMail);
    EXPECT_EQ(noMatch.code, kAccountOk);
    EXPECT_EQ(net.ask("/users/passreset", unknown).body(), noMatch.body()) << "no difference to see";
    EXPECT_EQ(net.spool(), "") << "nothing mailed";
    EXPECT_EQ(net.ask("/users/passreset", match).body(), noMatch.body());
    const std::string mail = net.spool();
    EXPECT_EQ(qopFileMode(net.dir + "/mail.spool"), 0600);
    EXPECT_NE(mail.find("To: Alice@Mail.example\n"), std::string::npos) << mail;
    const std::size_t at = mail.find("Token: ");
    ASSERT_NE(at, std::string::npos) << mail;
    // The token starts after the 7 characters of "Token: " and has two digits for each of its
    // bytes.
    const std::string token = mail.substr(at + 7, 2 * kResetTokenBytes);
    // One digit too many is denied, and the failed attempt must not use up the token, which the
    // next line needs.
    EXPECT_EQ(net.ask("/users/passchange", changeForm("alice", token + "0", "after-reset")).code, kAccountDenied);
    // The token goes in the field of the old password; there is no separate request for finishing
    // a reset.
    const auto done = net.ask("/users/passchange", changeForm("alice", token, "after-reset"));
    EXPECT_EQ(done.code, kAccountOk) << done.body();
    EXPECT_EQ(net.opens("alice.lab", "after-reset"), 1);
    EXPECT_EQ(net.opens("alice.lab", "first-pw"), 0);
    EXPECT_EQ(net.ask("/users/passchange", changeForm("alice", token, "again-reset")).code, kAccountDenied)
        << "a token works once";
    // A new token is mailed; another request within the minute mails nothing.
    net.ask("/users/passreset", match);
    const std::string afterSecond = net.spool();
    EXPECT_GT(afterSecond.size(), mail.size());
    // If the second mail went out at time T, this step and the millisecond that ask adds bring the
    // next request to T plus the gap minus 1 ms. With a gap of 60000 ms that is 59998 + 1 = 59999,
    // just too soon.
    net.now += (kResetMailGapMs - 2) * 1000;  // each request a millisecond later
    net.ask("/users/passreset", match);
    EXPECT_EQ(net.spool(), afterSecond) << "nothing more mailed within the minute";
    // An expired token opens nothing either.
    const std::string mail2 = afterSecond.substr(mail.size());
    const std::string token2 = mail2.substr(mail2.find("Token: ") + 7, 2 * kResetTokenBytes);
    // A whole lifetime is added on top of the time already passed since the mail, so the token is
    // surely expired.
    net.now += kResetTokenLifeMs * 1000;
    EXPECT_EQ(net.ask("/users/passchange", changeForm("alice", token2, "late-reset")).code, kAccountDenied);
    EXPECT_EQ(net.opens("alice.lab", "after-reset"), 1);
}

TEST(QopAccounts, InitMakesCertificatesThatOpensslAccepts) {
    Net net;
    const std::string domain = net.dir + "/domains/lab/";
    std::string url, why;
    ASSERT_TRUE(qopReadFile(domain + "account-service", url, why)) << why;
    EXPECT_EQ(url, "https://accounts.lab.example:8443/\n");
    EXPECT_EQ(qopFileMode(net.dir + "/account/ca.key"), 0600);
    EXPECT_EQ(qopFileMode(net.dir + "/account/server.key"), 0600);
    EXPECT_EQ(qopFileMode(domain + "account-ca.pem"), 0644);
    // The common start of the commands; each check adds the name or address to verify and the
    // certificate file. An exit status of 0 means openssl accepted the chain and the name.
    const std::string verify = "openssl verify -purpose sslserver -CAfile '" + domain + "account-ca.pem' ";
    const std::string server = " '" + net.dir + "/account/server.pem'";
    EXPECT_EQ(runShell(verify + "-verify_hostname accounts.lab.example" + server).status, 0);
    EXPECT_EQ(runShell(verify + "-verify_ip 198.51.100.7" + server).status, 0);
    // The refusals matter as much as the successes: they show that the name and the address are
    // really compared, not just the signature.
    EXPECT_NE(runShell(verify + "-verify_hostname other.lab.example" + server).status, 0);
    EXPECT_NE(runShell(verify + "-verify_ip 198.51.100.8" + server).status, 0);
    QopOperator op(net.dir);
    ASSERT_TRUE(op.load(why));
    // A host name with a blank and an exclamation mark is refused as a usage error.
    EXPECT_EQ(qopAccountInit(op, 8443, "bad host!", why), QopOperator::kUsage);

    // Another node's certificate, signed by the same authority for its own
    // address: the clients' one CA file verifies every node.
    std::string caKey, caCert;
    ASSERT_TRUE(qopReadFile(net.dir + "/account/ca.key", caKey, why) && qopReadFile(domain + "account-ca.pem", caCert, why));
    QopAccountPems pems;
    ASSERT_TRUE(qopSignAccountServerCert(caKey, caCert, "198.51.100.8", pems, why)) << why;
    const std::string other = net.dir + "/other.pem";
    ASSERT_TRUE(qopWriteFile(other, pems.serverCert, 0644, false, why)) << why;
    EXPECT_EQ(runShell(verify + "-verify_ip 198.51.100.8 '" + other + "'").status, 0);
    // The new certificate must not pass for the first node's address, although both come from the
    // same authority.
    EXPECT_NE(runShell(verify + "-verify_ip 198.51.100.7 '" + other + "'").status, 0);
    // A key that is not the authority's signs nothing.
    QopAccountPems strange;
    // Made for the same network name, so both authorities carry the same subject; only the
    // comparison of key and certificate can tell them apart.
    ASSERT_TRUE(qopMakeAccountCerts("lab", "198.51.100.9", "", strange, why)) << why;
    EXPECT_FALSE(qopSignAccountServerCert(strange.caKey, caCert, "198.51.100.8", pems, why));
    // Text that is not PEM leaves the key null, and the call has to return false instead of using
    // it.
    EXPECT_FALSE(qopSignAccountServerCert("not a key", caCert, "198.51.100.8", pems, why));
}

// Random and mutated bodies: the decoder never reads past its input (ASan
// would see it), and whatever it accepts keeps its bounds.
TEST(QopAccountForm, HostileBodiesKeepTheBounds) {
    // The seed is fixed, so a failing round comes back the same in every run.
    std::uint32_t seed = 0x5eed;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, so they are dropped; the
        // overflow of the unsigned product is well defined.
        return seed >> 8;
    };
    // The length is given because the text contains a NUL, at which the plain constructor would
    // stop. The characters are mostly those with a meaning to the parser.
    const std::string alphabet("ab=&%+0F9zZ\0\xff", 13);
    const std::string base = "domain=lab&email=a%40b.example&pass=x%26y&pass2=x%26y&user=alice";
    for (int round = 0; round < 20000; ++round) {
        std::string body = base;
        // Odd rounds are noise of 0 to 299 bytes. Even rounds take the valid form, overwrite up to
        // four of its 64 bytes and cut it at a random place, which gets further into the parser
        // than noise does.
        if (round % 2) {
            body.resize(next() % 300);
            for (char& c : body) c = alphabet[next() % alphabet.size()];
        } else {
            for (int k = 0; k < 4; ++k) body[next() % body.size()] = alphabet[next() % alphabet.size()];
            body = body.substr(0, next() % (body.size() + 1));
        }
        QopForm f;
        std::string why;
        if (!qopParseForm(body, f, why)) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        // What the parser accepts must keep the limits by itself, since the code after it relies
        // on them.
        EXPECT_LE(f.size(), kMaxFormFields);
        for (const auto& kv : f) {
            EXPECT_FALSE(kv.first.empty());
            EXPECT_LE(kv.first.size(), kMaxFieldNameBytes);
            EXPECT_LE(kv.second.size(), kMaxFieldValueBytes);
        }
        QopAccountAnswer error;
        // The result is ignored: either outcome is fine, as long as the check copes with every
        // form the parser lets through.
        qopCheckAccountRequest("/users/create", f, error);
    }
}

