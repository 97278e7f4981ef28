// Whether a station's [cfx] settings can be used: the broker's address, the
// password and CA files (no AMQP client needed: the run says it too).
#ifndef STATION_CFX_SETTINGS_H
#define STATION_CFX_SETTINGS_H

#include <optional>
#include <string>

#include "station/config.h"

namespace station::cfx {

struct Broker {
    bool tls = false;
    std::string host, port;
};

// amqp://host:port or amqps://host:port; none when it is neither.
std::optional<Broker> parse_broker(const std::string& url);

// What is wrong with the settings, in one line ("cfx.<key>: ..."); empty
// when they can be used. Reads the password file.
std::string settings_problem(const CfxSettings& settings);

}  // namespace station::cfx

#endif
