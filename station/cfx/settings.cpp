#include "cfx/settings.h"

#include <regex>

#include "station/regular_file.h"
#include "station/secret_file.h"

namespace station::cfx {
namespace {

bool loopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

std::optional<Broker> parse_broker(const std::string& url) {
    static const std::regex form(R"(^(amqps?)://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\]):([0-9]{1,5})/?$)");
    std::smatch m;
    if (!std::regex_match(url, m, form)) return std::nullopt;
    const int port = std::stoi(m[3]);
    if (port < 1 || port > 65535) return std::nullopt;
    return Broker{m[1] == "amqps", m[2], m[3]};
}

std::string settings_problem(const CfxSettings& s) {
    const auto broker = parse_broker(s.broker);
    if (!broker) return "cfx.broker: \"" + s.broker + "\" is not amqp://host:port or amqps://host:port";
    if (!broker->tls && !s.ca_file.empty()) return "cfx.ca_file: only for an amqps:// broker";
    if (s.user.empty() != s.password_file.empty()) return "cfx.user and cfx.password_file: both or neither";
    // A password crosses the network only under TLS.
    if (!s.password_file.empty() && !broker->tls && !loopback(broker->host)) {
        return "cfx.broker: a password is sent only over amqps:// (or to a broker on this machine)";
    }
    if (!s.password_file.empty()) {
        try {
            read_secret_line(s.password_file);
        } catch (const std::exception& e) {
            return std::string("cfx.password_file: ") + e.what();
        }
    }
    if (!s.ca_file.empty()) {
        try {
            read_regular_file(s.ca_file, 1 << 20);
        } catch (const std::exception& e) {
            return std::string("cfx.ca_file: ") + e.what();
        }
    }
    return {};
}

}  // namespace station::cfx
