#include "serve/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace station::serve {

std::optional<std::int64_t> certificate_not_after(const std::string& pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                       &BIO_free);
    if (!in) return std::nullopt;
    const std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                           &X509_free);
    if (!cert) return std::nullopt;
    std::tm tm{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::int64_t days_left(std::int64_t not_after, std::int64_t now) {
    const std::int64_t seconds = not_after - now;
    // Rounded down on both sides of zero: an hour past the end is day -1.
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

std::string expiry_warning(std::int64_t not_after, std::int64_t now) {
    if (not_after <= now) return "the TLS certificate expired on " + utc_text(not_after) + ": browsers refuse the panel";
    const std::int64_t days = days_left(not_after, now);
    if (days >= kCertificateWarnDays) return "";
    return "the TLS certificate expires in " + std::to_string(days) + (days == 1 ? " day" : " days") + ", on " +
           utc_text(not_after) + ": renew it";
}

std::string utc_text(std::int64_t when) {
    const auto t = static_cast<std::time_t>(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace station::serve
