// What the CFX outbox's SQL shares (the migration's triggers and
// cfx_outbox.cpp).
#ifndef STATION_CFX_SQL_H
#define STATION_CFX_SQL_H

// A version 4 UUID, as SQL: each CFX message gets its UniqueID in the
// statement that queues it, and keeps it through every retry.
#define CFX_UUID                                                                                              \
    "lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-' " \
    "|| substr('89ab', 1 + (abs(random()) % 4), 1) || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))"

#endif
