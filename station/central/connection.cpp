#include "central/connection.h"

#include <libpq-fe.h>

#include <map>
#include <pqxx/pqxx>

#include "central/central_error.h"
#include "station/one_line.h"
#include "station/secret_file.h"

namespace station::central {
namespace {

// The user's connection string (key=value or URI) as libpq reads it.
std::map<std::string, std::string> parse(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (!options) {
        std::string why = error ? error : "out of memory";
        PQfreemem(error);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        // libpq's message may quote the string; it is the caller's own and
        // holds no password (else parsing would have worked and we refuse below).
        throw CentralSettingsError("the connection string cannot be read: " + why);
    }
    std::map<std::string, std::string> values;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val) values[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    return values;
}

// Single-quoted for a key=value string.
std::string quoted(const std::string& value) {
    std::string text = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') text += '\\';
        text += c;
    }
    return text + "'";
}

}  // namespace

std::string read_password_file(const std::string& path) {
    try {
        return station::read_secret_line(path);
    } catch (const station::SecretFileError& e) {
        throw CentralSettingsError(std::string("password file ") + e.what());
    }
}

std::string connection_string(const CentralSettings& settings, const std::string& application) {
    auto values = parse(settings.connection);
    if (values.count("password")) {
        throw CentralSettingsError("the connection string carries a password: take it out and put it in a "
                                   "password file (mode 0600)");
    }
    if (!settings.password_file.empty()) values["password"] = read_password_file(settings.password_file);
    if (!values.count("connect_timeout")) values["connect_timeout"] = std::to_string(settings.connect_timeout_s);
    if (!values.count("application_name")) values["application_name"] = application;
    // A dead peer or a cut cable is found within about half a minute, not
    // at the kernel's two hours (tcp_user_timeout: also while data waits
    // unacknowledged).
    for (const auto& [key, value] : {std::pair{"keepalives", "1"}, std::pair{"keepalives_idle", "10"},
                                     std::pair{"keepalives_interval", "5"}, std::pair{"keepalives_count", "3"},
                                     std::pair{"tcp_user_timeout", "25000"}}) {
        if (!values.count(key)) values[key] = value;
    }
    std::string text;
    for (const auto& [key, value] : values) text += (text.empty() ? "" : " ") + key + "=" + quoted(value);
    return text;
}

std::string shown(const std::string& connection) {
    std::map<std::string, std::string> values;
    try {
        values = parse(connection);
    } catch (const CentralError&) {
        return "(unreadable connection string)";
    }
    const std::string host = values.count("host") ? values["host"] : values.count("hostaddr") ? values["hostaddr"] : "local socket";
    std::string text = values.count("user") ? values["user"] + "@" : "";
    text += host;
    if (values.count("port")) text += ":" + values["port"];
    text += "/" + (values.count("dbname") ? values["dbname"] : std::string("(default database)"));
    return text;
}

std::string password_verifier(const CentralSettings& settings, const std::string& role, const std::string& password) {
    const std::string full = connection_string(settings, "acceptance-station db");
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(full.c_str()), PQfinish);
    const auto why = [&] { return one_line(conn ? PQerrorMessage(conn.get()) : "out of memory"); };
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        throw CentralUnreachable("cannot connect to the central records at " + shown(settings.connection) + ": " + why());
    }
    char* verifier = PQencryptPasswordConn(conn.get(), password.c_str(), role.c_str(), "scram-sha-256");
    if (!verifier) throw CentralError("cannot make the password's verifier: " + why());
    std::string text = verifier;
    PQfreemem(verifier);
    return text;
}

std::unique_ptr<pqxx::connection> connect(const CentralSettings& settings, const std::string& application) {
    const std::string full = connection_string(settings, application);
    try {
        return std::make_unique<pqxx::connection>(full);
    } catch (const pqxx::broken_connection& e) {
        std::string why = e.what();
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        // libpq's messages name the server, never the password; one line.
        for (auto& c : why) {
            if (c == '\n') c = ' ';
        }
        throw CentralUnreachable("cannot connect to the central records at " + shown(settings.connection) + ": " + why);
    }
}

}  // namespace station::central
