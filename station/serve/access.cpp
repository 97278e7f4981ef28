#include "serve/access.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>

#include "station/secret_file.h"
#include "station/util.h"

namespace station::serve {
namespace {

constexpr std::size_t kMinToken = 16;
constexpr auto kSessionLife = std::chrono::hours(12);

bool loopback_address(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The host name of a Host header, without its port.
std::string host_name(const std::string& header) {
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        return close == std::string::npos ? std::string() : header.substr(1, close - 1);
    }
    return header.substr(0, header.find(':'));
}

}  // namespace

ListenAddress parse_listen(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument("\"" + text + "\" is not ADDR:PORT");
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        throw std::invalid_argument("\"" + port + "\" is not a port (0 to 65535)");
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1 && inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
        throw std::invalid_argument("\"" + host + "\" is not a numeric IP address");
    }
    ListenAddress address;
    address.host = host;
    address.port = std::stoi(port);
    address.loopback = loopback_address(host);
    return address;
}

std::string load_token(const std::string& file) {
    std::string token = read_secret_line(file);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    if (token.size() < kMinToken) {
        throw std::runtime_error(file + ": the token must be at least " + std::to_string(kMinToken) + " characters");
    }
    return token;
}

bool same_secret(const std::string& given, const std::string& secret) {
    // Every byte of the secret is looked at, whatever was given.
    unsigned char diff = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(secret[i]));
    }
    return diff == 0 && !secret.empty();
}

bool host_allowed(const std::string& host_header, const ListenAddress& listen) {
    if (!listen.loopback) return true;
    const std::string name = host_name(host_header);
    return name == "localhost" || loopback_address(name);
}

bool same_origin(const std::string& origin, const std::string& fetch_site, const std::string& host_header, bool tls) {
    // "null" is a browser's opaque origin (a form posted under some referrer
    // policies, a sandboxed frame): it names no site, so Sec-Fetch-Site
    // decides, and a browser that sends neither is refused.
    if (origin == "null") return fetch_site == "same-origin";
    if (!origin.empty()) return origin == (tls ? "https://" : "http://") + host_header;
    if (!fetch_site.empty()) return fetch_site == "same-origin";
    return true;
}

std::string cookie_value(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        auto end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        const auto first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

Sessions::Sessions(std::string token, std::string station) : key_(std::move(token)), station_(std::move(station)) {}

std::int64_t Sessions::wall_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// HMAC-SHA-256 of what, in hex: the token never leaves the station, not
// even in a cookie.
std::string Sessions::sign(const std::string& what) const {
    const std::string message = "acceptance-station session\n" + station_ + "\n" + what;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size)) {
        throw std::runtime_error("the session could not be signed");
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[mac[i] >> 4];
        hex += digits[mac[i] & 0xF];
    }
    return hex;
}

// "<end, seconds since 1970>.<nonce>.<signature>"
std::string Sessions::create(std::int64_t now) {
    if (key_.empty()) throw std::logic_error("a session without a token");
    const std::string what =
        std::to_string(now + std::chrono::duration_cast<std::chrono::seconds>(kSessionLife).count()) + "." + new_uuid();
    return what + "." + sign(what);
}

bool Sessions::valid(const std::string& id, std::int64_t now) const {
    const auto dot = id.rfind('.');
    if (key_.empty() || dot == std::string::npos || id.size() > 256) return false;
    const std::string what = id.substr(0, dot);
    // Every byte of the signature is looked at, whatever was given.
    if (!same_secret(id.substr(dot + 1), sign(what))) return false;
    const auto end = what.find('.');
    if (end == 0 || end == std::string::npos || end > 18 || what.find_first_not_of("0123456789") < end) {
        return false;
    }
    return now < std::stoll(what.substr(0, end));
}

namespace {

int seconds_until(TokenThrottle::Clock::time_point when, TokenThrottle::Clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::max<long long>(1, (left + 999) / 1000));
}

void forget_before(std::deque<TokenThrottle::Clock::time_point>& times, TokenThrottle::Clock::time_point since) {
    while (!times.empty() && times.front() <= since) times.pop_front();
}

}  // namespace

TokenThrottle::Attempt TokenThrottle::admit(const std::string& client, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto since = now - kWindow;
    forget_before(all_, since);
    // Every client seen within the window counts in all_: this map stays
    // within kInTotal live entries.
    for (auto it = by_client_.begin(); it != by_client_.end();) {
        forget_before(it->second, since);
        it = it->second.empty() ? by_client_.erase(it) : std::next(it);
    }
    Attempt attempt;
    auto& mine = by_client_[client];
    if (mine.size() >= kPerClient) {
        attempt.retry_after_s = seconds_until(mine.front() + kWindow, now);
    } else if (all_.size() >= kInTotal) {
        attempt.retry_after_s = seconds_until(all_.front() + kWindow, now);
    }
    if (attempt.retry_after_s > 0) {
        if (mine.empty()) by_client_.erase(client);
        return attempt;
    }
    attempt.at = now;
    mine.push_back(now);
    all_.push_back(now);
    return attempt;
}

void TokenThrottle::succeeded(const std::string& client, const Attempt& attempt) {
    std::lock_guard<std::mutex> lock(mutex_);
    by_client_.erase(client);
    const auto it = std::find(all_.begin(), all_.end(), attempt.at);
    if (it != all_.end()) all_.erase(it);
}

}  // namespace station::serve
