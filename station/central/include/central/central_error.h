// A failure to reach or use the central records. Its text is fit to show and
// log: it never holds the password.
#ifndef STATION_CENTRAL_CENTRAL_ERROR_H
#define STATION_CENTRAL_CENTRAL_ERROR_H

#include <stdexcept>

namespace station::central {

class CentralError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings themselves are unusable (a password in the connection
// string, a password file open to others): fixing them is the way out,
// not trying again.
class CentralSettingsError : public CentralError {
public:
    using CentralError::CentralError;
};

// The server cannot be reached or refuses the connection: worth trying
// again later.
class CentralUnreachable : public CentralError {
public:
    using CentralError::CentralError;
};

}  // namespace station::central

#endif
