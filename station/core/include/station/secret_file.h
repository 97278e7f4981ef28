// Files that hold a secret (the panel's token, a database password, a TLS
// key): one set of rules for all of them, so that none is laxer than the
// others.
#ifndef STATION_SECRET_FILE_H
#define STATION_SECRET_FILE_H

#include <cstddef>
#include <string>

#include "station/regular_file.h"

namespace station {

// "<path>: <what is wrong>"
class SecretFileError : public FileReadError {
public:
    using FileReadError::FileReadError;
};

// The whole file, if it is a regular file (not followed through a link,
// never waited on like a FIFO), owned by this user, that neither group nor
// others may read or write, of at most max_bytes. Checked and read on one
// open descriptor.
std::string read_secret_file(const std::string& path, std::size_t max_bytes = 4096);

// The same for a secret of one line: the line without its end; an empty
// file or a second line is refused.
std::string read_secret_line(const std::string& path);

}  // namespace station

#endif
