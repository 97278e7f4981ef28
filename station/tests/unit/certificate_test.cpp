// The end of the panel's TLS certificate: read from its PEM, counted in
// whole days, and warned about within 30 days or once past.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "serve/certificate.h"

namespace {

using station::serve::certificate_not_after;
using station::serve::days_left;
using station::serve::expiry_warning;

// A self-signed P-256 certificate (no key kept), valid until
// 2037-01-01T03:07:17Z.
const char* const kCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfTCCASOgAwIBAgIUL+BptFN1U3sP/bUZHkC732Fhf0gwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJdW5pdC10ZXN0MB4XDTI3MDEwNDAzMDcxN1oXDTM3MDEwMTAz\n"
    "MDcxN1owFDESMBAGA1UEAwwJdW5pdC10ZXN0MFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
    "AQcDQgAEM9ItnYsB2VdE7MZFMF3MDzBLFcAXBh6mIgkjOsInLu4K7thShjVyODR0\n"
    "wmNUKXp8IE2iyK1tbdR5ES6TaVsXFKNTMFEwHQYDVR0OBBYEFN1YUBjBWipp5Yjq\n"
    "JIeVxhO7UgF5MB8GA1UdIwQYMBaAFN1YUBjBWipp5YjqJIeVxhO7UgF5MA8GA1Ud\n"
    "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAN1vmS7iyH57ErPkbFxdaq+j\n"
    "KNu8nKhOdEid3TrG1tOlAiAIM0nztY7IVouSonuInefJRjdgepPq6L9xZ08EhH5P\n"
    "sA==\n"
    "-----END CERTIFICATE-----\n";
constexpr std::int64_t kNotAfter = 2114392037;
constexpr std::int64_t kDay = 86400;

TEST(Certificate, EndIsReadFromThePem) {
    EXPECT_EQ(certificate_not_after(kCertificate), kNotAfter);
    // The first of a chain counts.
    EXPECT_EQ(certificate_not_after(std::string(kCertificate) + kCertificate), kNotAfter);
    EXPECT_EQ(certificate_not_after(""), std::nullopt);
    EXPECT_EQ(certificate_not_after("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), std::nullopt);
}

struct DaysCase {
    std::int64_t before_end;  // seconds from now to the end
    std::int64_t days;
    bool warned;
    std::string says;  // in the warning
};

void PrintTo(const DaysCase& row, std::ostream* out) { *out << row.before_end << " s before the end"; }

class DaysLeft : public ::testing::TestWithParam<DaysCase> {};

TEST_P(DaysLeft, CountsWholeDaysAndWarnsWithin30) {
    const std::int64_t now = kNotAfter - GetParam().before_end;
    EXPECT_EQ(days_left(kNotAfter, now), GetParam().days);
    const std::string warning = expiry_warning(kNotAfter, now);
    EXPECT_EQ(!warning.empty(), GetParam().warned) << warning;
    EXPECT_NE(warning.find(GetParam().says), std::string::npos) << warning;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaysLeft,
    ::testing::Values(DaysCase{400 * kDay, 400, false, ""}, DaysCase{30 * kDay, 30, false, ""},
                      DaysCase{30 * kDay - 1, 29, true, "expires in 29 days, on 2037-01-01T03:07:17Z"},
                      DaysCase{kDay + 5, 1, true, "expires in 1 day,"},
                      DaysCase{kDay - 1, 0, true, "expires in 0 days"}, DaysCase{1, 0, true, "expires in 0 days"},
                      DaysCase{0, 0, true, "expired on 2037-01-01T03:07:17Z"},
                      DaysCase{-1, -1, true, "expired on"}, DaysCase{-kDay, -1, true, "expired on"},
                      DaysCase{-kDay - 1, -2, true, "expired on"}));

}  // namespace
