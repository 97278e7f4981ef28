// When the panel's TLS certificate ends, said at start, in /api/status and
// in /metrics, so that it is renewed before browsers refuse the panel.
#ifndef STATION_SERVE_CERTIFICATE_H
#define STATION_SERVE_CERTIFICATE_H

#include <cstdint>
#include <optional>
#include <string>

namespace station::serve {

// Warned about from this many days before the end.
constexpr int kCertificateWarnDays = 30;

// The end of validity (notAfter, seconds since the epoch) of the first
// certificate of a PEM text; none when there is no readable one.
std::optional<std::int64_t> certificate_not_after(const std::string& pem);

// Whole days from now until not_after, rounded down: 0 on its last day,
// negative once it has expired.
std::int64_t days_left(std::int64_t not_after, std::int64_t now);

// The warning for a certificate that has expired or ends within
// kCertificateWarnDays; empty when it is not yet due.
std::string expiry_warning(std::int64_t not_after, std::int64_t now);

// UTC, "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_text(std::int64_t when);

}  // namespace station::serve

#endif
