// The station's configuration: a TOML file naming the station, its records
// and its test plans. Everything is checked on loading, before anything runs.
#ifndef STATION_CONFIG_H
#define STATION_CONFIG_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/outcome.h"
#include "station/symptoms.h"
#include "station/texts.h"

namespace station {

// What the operator is told to do with the unit after each outcome.
struct Instructions {
    std::string pass = "label and pack the unit";
    std::string fail = "put the unit on the red shelf with its printout";
    std::string timeout = "put the unit on the red shelf with its printout";
    std::string error = "call the line engineer; do not scrap the unit";
    std::string aborted = "test the unit again";
    // After the plan's max_attempts failed attempts of one unit.
    std::string repair = "send the unit to repair with its printouts";

    const std::string& for_outcome(Outcome outcome) const;
};

// A unit of known outcome that proves the station still tells good from bad
// (a limit sample): a known-good one passes, a known-bad one fails first at
// its program's case.
struct LimitSample {
    std::string serial;
    Outcome expect = Outcome::Pass;  // Pass or Fail
    std::string program;             // Fail: the plan's program (absolute path), else empty
    std::string program_name;        // its file name, as the configuration gives it
    std::string test_case;           // Fail: Suite.Name
};

struct Plan {
    std::string name;
    int timeout_s = 0;                  // per program
    std::vector<std::string> programs;  // absolute paths, in run order
    bool trace = false;                 // keep the device library's call trace
    std::string serial_pattern;         // the serials it is for, matched in full; empty: the station's
    Instructions instructions;          // the station's, with the plan's own over them
    // Failed attempts (FAIL, TIMEOUT) of one unit after which it goes to
    // repair and is refused until a repair is recorded; 0: no limit.
    int max_attempts = 0;
    // Tested at each [verification] window before the plan's units.
    std::vector<LimitSample> limit_samples;
};

// How often the limit samples are due: every every_h hours, or at each
// shift start (local clock, minutes after midnight, ascending).
struct VerificationSettings {
    int every_h = 0;
    std::vector<int> shift_minutes;
    std::vector<std::string> shifts;  // as given, "06:00"
};

// Where the station's finished runs are copied: the central records.
struct CentralSettings {
    std::string connection;     // libpq key=value string or URI, without the password
    std::string password_file;  // one line, mode 0600; empty: libpq's own means (peer, .pgpass)
    int connect_timeout_s = 5;  // the operator never waits longer than this on the network
    int heartbeat_s = 30;       // serve reports the station's state at least this often
};

// Where the station's CFX messages go (IPC-2591 over AMQP 1.0): checked
// for form on loading; whether they can be used (the broker's address, the
// password file) is the sender's to say, and never stops a run.
struct CfxSettings {
    std::string broker;         // amqp://host:port or amqps://host:port
    std::string address;        // the broker's name of the target (RabbitMQ: /exchange/cfx)
    std::string handle;         // the station's CFX handle (plant1.line1.station3)
    std::string user;           // empty: no SASL user (ANONYMOUS)
    std::string password_file;  // one line, mode 0600; empty: none
    std::string ca_file;        // amqps: the CA the broker's certificate is checked against
    int heartbeat_s = 60;
};

// The run page's own settings.
struct PanelSettings {
    bool sound = true;  // a tone per verdict
    std::string tls_cert;  // PEM files: with both, the panel speaks HTTPS only
    std::string tls_key;
    // Off loopback with a token: whether the records may be read without
    // the login ("open"; default "login").
    bool viewing_open = false;
};

// How serve listens: its options, over the configuration's [panel].
struct ListenSettings {
    std::string address = "127.0.0.1:8080";  // ADDR:PORT
    std::string tls_cert, tls_key;            // PEM files; neither: plain HTTP
    std::string tls_cert_name = "--tls-cert";  // how they were named, in messages
    std::string tls_key_name = "--tls-key";
    bool allow_plain_http = false;  // off loopback without TLS (warned about)
};

// Different units in a row failed first at one test case before a station
// is in alarm (the fixture alarm), unless set.
constexpr int kAlarmAfter = 3;
// The range of alarm_after, in the configuration and on serve's command line.
constexpr int kAlarmAfterMin = 2;
constexpr int kAlarmAfterMax = 1000;

// The dashboard over the central records shows a station offline when it
// has not reported for this long, unless told otherwise.
constexpr int kOfflineAfterDefault_s = 120;

struct Config {
    std::string file;            // the configuration file, as given
    std::string station;
    std::string database;        // absolute, or relative to the working directory
    std::string serial_pattern;  // ECMAScript regular expression, matched in full
    std::string serial_hint;     // the pattern in words, for the operator; empty: none
    std::string operator_pattern;  // what an operator id (a badge) must be, matched in full; empty: any
    int kill_grace_s = 2;        // SIGTERM to SIGKILL
    std::string token_file;      // the panel's access token (serve on a non-loopback address); empty: none
    int alarm_after = kAlarmAfter;
    std::vector<Plan> plans;
    std::optional<CentralSettings> central;  // none: the records stay on the station
    std::optional<CfxSettings> cfx;          // none: the station sends no CFX messages
    PanelSettings panel;
    std::optional<VerificationSettings> verification;  // set when a plan has limit samples
    Texts texts;  // every text of the run page: the defaults with [texts] over them
    SymptomCatalogue symptoms;  // symptoms = "file": failures in the operator's words; empty: none

    const Plan* find_plan(const std::string& name) const;
    // What to say of a plan asked for by name that find_plan did not find:
    // "no plan "NAME" in FILE (plans: A, B)".
    std::string unknown_plan(const std::string& name) const;
    // Plans carry serial patterns of their own: the serial chooses the plan.
    bool plan_by_serial() const;
    // The plans a serial (that passed serial_refusal) is for: those whose
    // own pattern matches it, and those without one.
    std::vector<const Plan*> plans_for_serial(const std::string& serial) const;
    // Whether the plan takes the serial (its own pattern, if it has one).
    static bool plan_takes(const Plan& plan, const std::string& serial);
    // The plan's limit sample of this serial, if it is one.
    static const LimitSample* limit_sample(const Plan& plan, const std::string& serial);
};

// "<file>: <key>: <fault>" in what().
class ConfigError : public std::runtime_error {
public:
    ConfigError(const std::string& file, const std::string& key, const std::string& fault);
};

Config load_config(const std::string& path);

}  // namespace station

#endif
