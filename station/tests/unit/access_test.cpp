// Who may use the panel: the address it listens on, its access token, the
// checks of Host, Origin and cookies, and the login sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serve/access.h"
#include "unit_files.h"

namespace {

using station::serve::ListenAddress;
using station::serve::parse_listen;

// ---- the listening address ----

struct ListenCase {
    std::string text;
    std::string host;
    int port;
    bool loopback;
};

void PrintTo(const ListenCase& row, std::ostream* out) { *out << row.text; }

class GoodListen : public ::testing::TestWithParam<ListenCase> {};

TEST_P(GoodListen, GivesHostPortAndWhetherLoopback) {
    const ListenAddress a = parse_listen(GetParam().text);
    EXPECT_EQ(a.host, GetParam().host);
    EXPECT_EQ(a.port, GetParam().port);
    EXPECT_EQ(a.loopback, GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodListen,
                         ::testing::Values(ListenCase{"127.0.0.1:8080", "127.0.0.1", 8080, true},
                                           ListenCase{"127.8.9.10:1", "127.8.9.10", 1, true},
                                           ListenCase{"localhost:80", "127.0.0.1", 80, true},
                                           ListenCase{"[::1]:8443", "::1", 8443, true},
                                           ListenCase{"0.0.0.0:0", "0.0.0.0", 0, false},
                                           ListenCase{"192.168.10.5:65535", "192.168.10.5", 65535, false},
                                           ListenCase{"[::]:8080", "::", 8080, false},
                                           ListenCase{"[fe80::1]:8080", "fe80::1", 8080, false}));

class BadListen : public ::testing::TestWithParam<std::string> {};

TEST_P(BadListen, IsRefusedSayingWhat) {
    try {
        parse_listen(GetParam());
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find('"'), std::string::npos) << "does not quote the fault: " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadListen,
                         ::testing::Values("", "8080", ":8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                                           "127.0.0.1:123456", "127.0.0.1:-1", "127.0.0.1:+80", "127.0.0.1:80a",
                                           "127.0.0.1: 80", "example.com:80", "1.2.3:80", "256.0.0.1:80",
                                           " 127.0.0.1:80", "[]:80", "[::1:80", "[127.0.0.1]x:80"));

// ---- the access token ----

std::string refusal(const std::string& file) {
    try {
        const std::string token = station::serve::load_token(file);
        return "accepted: " + token;
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

struct TokenCase {
    std::string name;
    std::string text;
    mode_t mode;
    std::optional<std::string> token;  // none: refused
    std::string fault;                 // in the refusal
};

void PrintTo(const TokenCase& row, std::ostream* out) { *out << row.name; }

class TokenFile : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenFile, IsTakenOnlyFromAPrivateFile) {
    const TokenCase& row = GetParam();
    unittest::TempDir dir;
    const std::string file = dir.write("token", row.text, row.mode);
    if (row.token) {
        EXPECT_EQ(station::serve::load_token(file), *row.token);
    } else {
        const std::string why = refusal(file);
        EXPECT_EQ(why.rfind(file + ": ", 0), 0U) << why;
        EXPECT_NE(why.find(row.fault), std::string::npos) << why;
    }
}

const std::string kToken = "0123456789abcdef";  // the shortest allowed

INSTANTIATE_TEST_SUITE_P(
    Table, TokenFile,
    ::testing::Values(
        TokenCase{"owner_only", kToken + "\n", 0600, kToken, ""},
        TokenCase{"owner_read_only", kToken + "XYZ", 0400, kToken + "XYZ", ""},
        TokenCase{"without_trailing_blanks", kToken + " \r\n", 0600, kToken, ""},
        TokenCase{"second_line", kToken + "\nsecond line\n", 0600, std::nullopt, "more than one line"},
        TokenCase{"group_readable", kToken + "\n", 0640, std::nullopt, "readable or writable by group or others"},
        TokenCase{"world_readable", kToken + "\n", 0604, std::nullopt, "readable or writable by group or others"},
        TokenCase{"group_writable", kToken + "\n", 0620, std::nullopt, "readable or writable by group or others"},
        TokenCase{"too_short", kToken.substr(1) + "\n", 0600, std::nullopt, "at least 16 characters"},
        TokenCase{"only_blanks", "                \n", 0600, std::nullopt, "at least 16 characters"},
        TokenCase{"empty", "", 0600, std::nullopt, "empty"},
        TokenCase{"too_large", kToken + std::string(4096, 'x'), 0600, std::nullopt, "larger than 4096 bytes"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

TEST(TokenFileKind, MissingFileDirectoryAndSymlinkAreRefused) {
    unittest::TempDir dir;
    const std::string good = dir.write("token", kToken + "\n", 0600);
    ASSERT_EQ(symlink(good.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);

    EXPECT_EQ(refusal(dir.file("missing")).rfind(dir.file("missing") + ": cannot be read", 0), 0U);
    EXPECT_EQ(refusal(dir.file("folder")), dir.file("folder") + ": not a regular file");
    // A link could point anywhere: not followed.
    EXPECT_EQ(refusal(dir.file("link")).rfind(dir.file("link") + ": cannot be read", 0), 0U);
}

TEST(TokenFileKind, AnotherUsersFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    unittest::TempDir dir;
    const std::string theirs = dir.write("token", kToken + "\n", 0600);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(refusal(theirs), theirs + ": owned by another user");
}

void on_alarm(int) {}

TEST(TokenFileKind, FifoIsRefusedWithoutWaitingForAWriter) {
    unittest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A load that waits for a writer is interrupted after 2 s by SIGALRM
    // (no SA_RESTART: its open fails with EINTR). Neither a thread nor a
    // child process: both crash under this machine's qemu-arm.
    struct sigaction alarm_action {}, old_action {};
    alarm_action.sa_handler = on_alarm;
    ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &old_action), 0);
    itimerval timer{}, off{};
    timer.it_value.tv_sec = 2;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    const std::string why = refusal(fifo);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    EXPECT_EQ(why, fifo + ": not a regular file");
}

// ---- comparisons and request checks ----

TEST(SameSecret, OnlyTheWholeSecretMatches) {
    const std::string secret = kToken;
    EXPECT_TRUE(station::serve::same_secret(secret, secret));
    EXPECT_FALSE(station::serve::same_secret(kToken.substr(0, 15) + "X", secret));
    EXPECT_FALSE(station::serve::same_secret("X" + kToken.substr(1), secret));
    EXPECT_FALSE(station::serve::same_secret(kToken.substr(0, 15), secret));  // a prefix
    EXPECT_FALSE(station::serve::same_secret(kToken + "0", secret));          // longer
    EXPECT_FALSE(station::serve::same_secret("", secret));
    EXPECT_FALSE(station::serve::same_secret("", ""));  // no secret, no access
}

struct HostCase {
    std::string host_header;
    bool on_loopback;
    bool on_any;
};

void PrintTo(const HostCase& row, std::ostream* out) { *out << '"' << row.host_header << '"'; }

class HostAllowed : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAllowed, OnLoopbackOnlyLoopbackNames) {
    EXPECT_EQ(station::serve::host_allowed(GetParam().host_header, parse_listen("127.0.0.1:8080")),
              GetParam().on_loopback);
    EXPECT_EQ(station::serve::host_allowed(GetParam().host_header, parse_listen("0.0.0.0:8080")),
              GetParam().on_any);
}

INSTANTIATE_TEST_SUITE_P(Table, HostAllowed,
                         ::testing::Values(HostCase{"127.0.0.1:8080", true, true}, HostCase{"localhost:8080", true, true},
                                           HostCase{"localhost", true, true}, HostCase{"127.1.2.3", true, true},
                                           HostCase{"[::1]:8080", true, true},
                                           // A name of another site pointed at 127.0.0.1.
                                           HostCase{"evil.example:8080", false, true},
                                           HostCase{"127.0.0.1.evil.example", false, true},
                                           HostCase{"localhost.evil.example:8080", false, true},
                                           HostCase{"192.168.1.2:8080", false, true}, HostCase{"[::1", false, true},
                                           HostCase{"", false, true}));

struct OriginCase {
    std::string origin;
    std::string fetch_site;
    bool tls;  // the panel serves HTTPS
    bool allowed;
};

void PrintTo(const OriginCase& row, std::ostream* out) {
    *out << row.origin << " / " << row.fetch_site << (row.tls ? " (TLS)" : "");
}

class SameOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(SameOrigin, PostsOnlyFromThePanelsOwnPages) {
    EXPECT_EQ(station::serve::same_origin(GetParam().origin, GetParam().fetch_site, "10.0.0.7:8080", GetParam().tls),
              GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameOrigin,
    ::testing::Values(OriginCase{"http://10.0.0.7:8080", "", false, true},
                      OriginCase{"http://10.0.0.7:8080", "cross-site", false, true},  // Origin decides
                      OriginCase{"http://10.0.0.7:8081", "", false, false},
                      OriginCase{"https://10.0.0.7:8080", "", false, false},
                      // Under TLS the page's origin is https, and only that.
                      OriginCase{"https://10.0.0.7:8080", "", true, true},
                      OriginCase{"https://10.0.0.7:8080", "same-origin", true, true},
                      OriginCase{"http://10.0.0.7:8080", "", true, false},
                      OriginCase{"https://10.0.0.7:8081", "same-origin", true, false},
                      OriginCase{"http://evil.example", "same-origin", false, false},
                      // The opaque origin: the browser's Sec-Fetch-Site decides.
                      OriginCase{"null", "", false, false}, OriginCase{"null", "same-origin", false, true},
                      OriginCase{"null", "same-origin", true, true}, OriginCase{"null", "cross-site", true, false},
                      OriginCase{"null", "same-site", false, false},
                      OriginCase{"", "same-origin", false, true}, OriginCase{"", "same-site", false, false},
                      OriginCase{"", "cross-site", false, false}, OriginCase{"", "none", false, false},
                      // Neither: no browser; the token still applies.
                      OriginCase{"", "", false, true}, OriginCase{"", "", true, true}));

TEST(CookieValue, FindsExactlyTheNamedCookie) {
    using station::serve::cookie_value;
    EXPECT_EQ(cookie_value("station_session=abc", "station_session"), "abc");
    EXPECT_EQ(cookie_value("a=1; station_session=abc; b=2", "station_session"), "abc");
    EXPECT_EQ(cookie_value("a=1;station_session=abc", "station_session"), "abc");
    EXPECT_EQ(cookie_value("k=a=b", "k"), "a=b");
    EXPECT_EQ(cookie_value("x_station_session=abc", "station_session"), "");
    EXPECT_EQ(cookie_value("station_session_x=abc; b=2", "station_session"), "");
    EXPECT_EQ(cookie_value("station_session; b=2", "station_session"), "");
    EXPECT_EQ(cookie_value("station_session=", "station_session"), "");
    EXPECT_EQ(cookie_value("", "station_session"), "");
    EXPECT_EQ(cookie_value("a=1; a=2", "a"), "1");  // the first, as browsers send the most specific first
}

TEST(Sessions, OnlyCreatedIdsAreValid) {
    station::serve::Sessions sessions("t0ken-for-the-sessions-0123", "line1-station3");
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.insert(sessions.create());
    EXPECT_EQ(ids.size(), 20U) << "ids repeat";
    for (const auto& id : ids) {
        EXPECT_GE(id.size(), 64U) << id;
        EXPECT_EQ(id.find("t0ken"), std::string::npos) << "the token in the cookie: " << id;
        EXPECT_TRUE(sessions.valid(id)) << id;
    }
    const std::string some = *ids.begin();
    const auto dot = some.find('.');
    std::string later = some;
    later[dot - 1] = later[dot - 1] == '9' ? '8' : '9';  // its end moved
    std::string other_nonce = some;
    other_nonce[dot + 1] = other_nonce[dot + 1] == 'a' ? 'b' : 'a';
    for (const std::string& bad :
         {std::string(), some.substr(0, some.size() - 1), some + "0", later, other_nonce, some.substr(dot + 1),
          "1." + some.substr(some.rfind('.') + 1), std::string(300, '1')}) {
        EXPECT_FALSE(sessions.valid(bad)) << bad;
    }
}

TEST(Sessions, OutliveTheProcessButNotTheTokenNorTheShift) {
    const std::int64_t now = 1'800'000'000;
    const std::int64_t shift = std::int64_t{12} * 3600;
    station::serve::Sessions sessions("t0ken-for-the-sessions-0123", "line1-station3");
    const std::string id = sessions.create(now);
    EXPECT_TRUE(station::serve::Sessions("t0ken-for-the-sessions-0123", "line1-station3").valid(id, now + 1))
        << "the station started again with the same token";
    EXPECT_FALSE(station::serve::Sessions("another-t0ken-for-sessions", "line1-station3").valid(id, now + 1))
        << "a new token";
    EXPECT_FALSE(station::serve::Sessions("t0ken-for-the-sessions-0123", "line1-station4").valid(id, now + 1))
        << "another station with the same token";
    EXPECT_FALSE(station::serve::Sessions("", "line1-station3").valid(id, now + 1)) << "no token";
    EXPECT_TRUE(sessions.valid(id, now + shift - 1)) << "the shift's last second";
    EXPECT_FALSE(sessions.valid(id, now + shift)) << "after 12 hours";
}

// ---- guesses of the token ----

using station::serve::TokenThrottle;
using Seconds = std::chrono::seconds;

// A throttle's clock starts here; each case gives its own times.
const TokenThrottle::Clock::time_point kT0 = TokenThrottle::Clock::time_point() + std::chrono::hours(1);

TEST(TokenThrottle, PerClientLimitThenRefusedUntilTheOldestLeavesTheWindow) {
    TokenThrottle throttle;
    for (std::size_t i = 0; i < TokenThrottle::kPerClient; ++i) {
        EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + Seconds(i)).retry_after_s, 0) << "attempt " << i;
    }
    // The first counted attempt (at kT0) leaves the window at kT0 + 10 s.
    EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + Seconds(5)).retry_after_s, 5);
    EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + std::chrono::milliseconds(9100)).retry_after_s, 1);
    // Another address is not held up by this one.
    EXPECT_EQ(throttle.admit("10.0.0.2", kT0 + Seconds(5)).retry_after_s, 0);
    // Refused attempts did not count: one more is let through once the first left.
    EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + Seconds(10)).retry_after_s, 0);
    EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + Seconds(10)).retry_after_s, 1);
    // Never longer than the window after the last counted attempt, however long it kept on.
    std::size_t counted = 0;
    for (int s = 11; s < 60; ++s) counted += throttle.admit("10.0.0.1", kT0 + Seconds(s)).retry_after_s == 0;
    EXPECT_LE(counted, 5 * TokenThrottle::kPerClient) << "more than the limit in 49 s";
    EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + Seconds(69)).retry_after_s, 0);
}

TEST(TokenThrottle, TotalLimitHoldsAcrossAddresses) {
    TokenThrottle throttle;
    for (std::size_t i = 0; i < TokenThrottle::kInTotal; ++i) {
        const std::string client = "10.0.1." + std::to_string(i);  // each well under its own limit
        EXPECT_EQ(throttle.admit(client, kT0 + std::chrono::milliseconds(100 * i)).retry_after_s, 0) << client;
    }
    EXPECT_EQ(throttle.admit("10.0.2.1", kT0 + Seconds(3)).retry_after_s, 7);
    EXPECT_EQ(throttle.admit("10.0.1.0", kT0 + Seconds(3)).retry_after_s, 7);
    EXPECT_EQ(throttle.admit("10.0.2.1", kT0 + Seconds(10)).retry_after_s, 0);
}

TEST(TokenThrottle, TheRightTokenClearsItsAddressAndIsNotCounted) {
    TokenThrottle throttle;
    for (std::size_t i = 0; i + 1 < TokenThrottle::kPerClient; ++i) throttle.admit("10.0.0.1", kT0);
    const auto right = throttle.admit("10.0.0.1", kT0);
    ASSERT_EQ(right.retry_after_s, 0);
    throttle.succeeded("10.0.0.1", right);
    for (std::size_t i = 0; i < TokenThrottle::kPerClient; ++i) {
        EXPECT_EQ(throttle.admit("10.0.0.1", kT0 + Seconds(1)).retry_after_s, 0) << "attempt " << i;
    }
    // A client that uses the right token on every request never fills the total.
    TokenThrottle busy;
    for (std::size_t i = 0; i < 3 * TokenThrottle::kInTotal; ++i) {
        const auto a = busy.admit("10.0.0.9", kT0);
        ASSERT_EQ(a.retry_after_s, 0) << "request " << i;
        busy.succeeded("10.0.0.9", a);
    }
    EXPECT_EQ(busy.admit("10.0.0.8", kT0).retry_after_s, 0);
}

TEST(TokenThrottle, ParallelGuessesGetNoMoreThanTheLimit) {
    TokenThrottle throttle;
    std::atomic<int> admitted{0};
    std::vector<std::thread> guessers;
    guessers.reserve(40);
    for (int i = 0; i < 40; ++i) {
        guessers.emplace_back([&] {
            if (throttle.admit("10.0.0.1").retry_after_s == 0) ++admitted;
        });
    }
    for (auto& g : guessers) g.join();
    EXPECT_EQ(admitted.load(), static_cast<int>(TokenThrottle::kPerClient));
}

}  // namespace
