// The central schema's migrations: entry i brings version i to i + 1.
#ifndef STATION_CENTRAL_MIGRATIONS_H
#define STATION_CENTRAL_MIGRATIONS_H

#include <cstddef>

namespace station::central {

extern const char* const kMigrations[];
extern const std::size_t kMigrationCount;

}  // namespace station::central

#endif
