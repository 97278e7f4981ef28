// Who may do what on the panel. On a loopback address the panel serves the
// machine it runs on and needs no login; on any other address it needs an
// access token (a file named by the configuration, readable by its owner
// only) for every request that starts or stops a run, given as
// "Authorization: Bearer <token>" or by a session cookie from /login.
// Posts are taken only from the panel's own pages (same origin).
#ifndef STATION_SERVE_ACCESS_H
#define STATION_SERVE_ACCESS_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace station::serve {

struct ListenAddress {
    std::string host;  // numeric IPv4 or IPv6 address
    int port = 0;      // 0: any free port
    bool loopback = false;
    bool tls = false;  // served over HTTPS only
    std::int64_t tls_not_after = 0;  // under TLS: the end of the certificate (seconds since the epoch)
};

// "ADDR:PORT", ADDR a numeric IPv4 address, "[IPv6]" or "localhost".
// Throws std::invalid_argument saying what is wrong.
ListenAddress parse_listen(const std::string& text);

// The token in the file: its first line, at least 16 characters. Refused
// (std::runtime_error naming the file) unless it is a regular file that
// only its owner can read or write.
std::string load_token(const std::string& file);

// Comparison whose time does not depend on where the texts differ.
bool same_secret(const std::string& given, const std::string& secret);

// Whether a request naming this Host may be answered: on a loopback address
// only the loopback names, so that a page of another site whose name was
// pointed at 127.0.0.1 cannot read or drive the panel.
bool host_allowed(const std::string& host_header, const ListenAddress& listen);

// Whether a POST comes from the panel's own pages: its Origin must be the
// scheme the panel serves (https under TLS) and this host; without one, or
// with the opaque "null", Sec-Fetch-Site must say "same-origin". A client
// that sends neither is not a browser and is let through (the token still
// applies).
bool same_origin(const std::string& origin, const std::string& fetch_site, const std::string& host_header, bool tls);

// The value of one cookie of a Cookie header; empty when absent.
std::string cookie_value(const std::string& cookie_header, const std::string& name);

// Login sessions: cookies valid for a shift.
class Sessions {
public:
    static constexpr const char* kCookie = "station_session";
    // A session outlives the process (the station loses power at any
    // moment, and the operator's page must take it up again): it is its
    // end and a random nonce, signed with the access token for this
    // station, so a station started again with the same token takes it and
    // a new token ends them all. No key (no token): no session is valid.
    Sessions(std::string token, std::string station);
    std::string create(std::int64_t now = wall_now());
    bool valid(const std::string& id, std::int64_t now = wall_now()) const;

private:
    static std::int64_t wall_now();
    std::string sign(const std::string& what) const;
    std::string key_;
    std::string station_;
};

// Guesses of the access token (the login form or a Bearer header): at most
// kPerClient from one client address and kInTotal from all within kWindow;
// beyond that refused until the oldest counted attempt leaves the window.
// An attempt counts from its start (parallel guesses cannot slip past),
// one that was refused does not count (a client that keeps on is never
// locked out for longer than the window), and the right token takes its
// address's count away.
class TokenThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kPerClient = 5;
    static constexpr std::size_t kInTotal = 20;
    static constexpr Clock::duration kWindow = std::chrono::seconds(10);

    struct Attempt {
        int retry_after_s = 0;  // > 0: refused, to be tried again after this long
        Clock::time_point at;   // when counted
    };
    Attempt admit(const std::string& client, Clock::time_point now = Clock::now());
    void succeeded(const std::string& client, const Attempt& attempt);

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> by_client_;
    std::deque<Clock::time_point> all_;
};

}  // namespace station::serve

#endif
