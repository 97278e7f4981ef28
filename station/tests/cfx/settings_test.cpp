// Whether [cfx] settings can be used: the broker's address, a password only
// under TLS or on this machine, the password and CA files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cfx/settings.h"

namespace {

struct Folder {
    Folder() {
        char name[] = "/tmp/cfx-settings-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name, const std::string& text, mode_t mode) const {
        std::string p = path + "/" + name;
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
    std::string path;
};

TEST(CfxSettings, ProblemsSaidOneEach) {
    Folder dir;
    const std::string secret = dir.file("pw", "s3cret\n", 0600);
    const std::string open = dir.file("open", "s3cret\n", 0644);
    const std::string ca = dir.file("ca.pem", "-----BEGIN CERTIFICATE-----\n", 0644);
    struct Row {
        const char* name;
        std::string broker, user, password_file, ca_file;
        std::string problem;  // its start; empty: usable
    };
    const Row rows[] = {
        {"plain on loopback", "amqp://127.0.0.1:5672", "st", secret, "", ""},
        {"localhost", "amqp://localhost:5672", "st", secret, "", ""},
        {"anonymous anywhere", "amqp://broker.plant1:5672", "", "", "", ""},
        {"tls with a ca", "amqps://broker.plant1:5671", "st", secret, ca, ""},
        {"ipv6 loopback", "amqp://[::1]:5672/", "st", secret, "", ""},
        {"no scheme", "broker.plant1:5672", "", "", "", "cfx.broker: "},
        {"other scheme", "http://broker.plant1:5672", "", "", "", "cfx.broker: "},
        {"no port", "amqp://broker.plant1", "", "", "", "cfx.broker: "},
        {"port too big", "amqp://broker.plant1:65536", "", "", "", "cfx.broker: "},
        {"a path", "amqp://broker.plant1:5672/x", "", "", "", "cfx.broker: "},
        {"credentials in the url", "amqp://u:p@broker.plant1:5672", "", "", "", "cfx.broker: "},
        {"password in clear off this machine", "amqp://broker.plant1:5672", "st", secret, "",
         "cfx.broker: a password is sent only over amqps://"},
        {"user without password", "amqps://broker.plant1:5671", "st", "", "", "cfx.user and cfx.password_file"},
        {"ca for plain", "amqp://127.0.0.1:5672", "", "", ca, "cfx.ca_file: only for an amqps:// broker"},
        {"password file open to others", "amqp://127.0.0.1:5672", "st", open, "", "cfx.password_file: "},
        {"password file missing", "amqp://127.0.0.1:5672", "st", dir.path + "/none", "", "cfx.password_file: "},
        {"ca file missing", "amqps://broker.plant1:5671", "", "", dir.path + "/none", "cfx.ca_file: "},
    };
    for (const auto& row : rows) {
        station::CfxSettings s;
        s.broker = row.broker;
        s.address = "/exchange/cfx";
        s.handle = "plant1.line1.station3";
        s.user = row.user;
        s.password_file = row.password_file;
        s.ca_file = row.ca_file;
        const std::string problem = station::cfx::settings_problem(s);
        if (row.problem.empty()) {
            EXPECT_EQ(problem, "") << row.name;
        } else {
            EXPECT_EQ(problem.rfind(row.problem, 0), 0u) << row.name << ": " << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos) << row.name;
            EXPECT_EQ(problem.find("s3cret"), std::string::npos) << row.name;
        }
    }
}

}  // namespace
