// How every layer of the station says what went wrong: one line on
// standard error after the command's name, text from outside shown
// printable. Which exit status a failure ends a command with is the
// command line's (app/) alone: the layers below throw the kinds of
// station/faults.h, ConfigError or DatabaseError.
#ifndef STATION_COMPLAIN_H
#define STATION_COMPLAIN_H

#include <string>

namespace station {

class Store;

// "acceptance-station: <message>" on standard error.
void warn(const std::string& message);

// warn, then status: for the command line's `return complain(kExit..., why);`.
inline int complain(int status, const std::string& message) {
    warn(message);
    return status;
}

// "acceptance-station: <message>" on standard output, flushed.
void announce(const std::string& message);

// What opening the records did to runs of earlier stations (and spool
// files set aside): one line each.
void say_recovered(const Store& store);

}  // namespace station

#endif
