// Connections to the central records (PostgreSQL). The connection string
// names the server, database, user and TLS settings; the password comes
// from a file of its own and is never shown.
#ifndef STATION_CENTRAL_CONNECTION_H
#define STATION_CENTRAL_CONNECTION_H

#include <memory>
#include <pqxx/connection>
#include <string>

#include "station/config.h"


namespace station::central {

// Connects. Throws CentralSettingsError when the settings are unusable,
// CentralError when the server cannot be reached or refuses.
std::unique_ptr<pqxx::connection> connect(const CentralSettings& settings, const std::string& application);

// The connection string as safe to show: server, port, database, user.
std::string shown(const std::string& connection);

// The password of a password file: a regular file owned by this user and
// closed to group and others, one line. Throws CentralSettingsError.
std::string read_password_file(const std::string& path);

// The server's SCRAM-SHA-256 verifier of a role's password, made by libpq
// (PQencryptPasswordConn) on a connection of these settings, so that it
// follows the server's settings, its iteration count where it has one; the
// password never leaves this process. Throws CentralSettingsError and
// CentralError.
std::string password_verifier(const CentralSettings& settings, const std::string& role, const std::string& password);

// The full connection string with the password and our defaults added.
// Throws CentralSettingsError. Not to be shown.
std::string connection_string(const CentralSettings& settings, const std::string& application);

}  // namespace station::central

#endif
