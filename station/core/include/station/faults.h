// The kinds of failure a command ends with besides its verdict, thrown by
// the layers that find them; app/main.cpp alone gives each its exit status
// (station/outcome.h). ConfigError (a configuration file) and DatabaseError
// (the records) are kinds too.
#ifndef STATION_FAULTS_H
#define STATION_FAULTS_H

#include <stdexcept>

namespace station {

// A command line that cannot be followed (a bad option value): 64.
class UsageFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting that cannot be used, whether in the configuration or on the
// command line (files, keys, options that need one another): 78.
class SettingsFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The address cannot be listened on, or listening failed: 69.
class ListenFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace station

#endif
