// Sending the CFX outbox to the plant's broker over AMQP 1.0 (Qpid Proton):
// in order, durably, each message taken off the outbox only once the broker
// has accepted it. Delivery is at least once: a message whose acceptance
// was not yet written when the sender stopped goes again, with the same
// UniqueID.
#ifndef STATION_CFX_SENDER_H
#define STATION_CFX_SENDER_H

#include <chrono>
#include <memory>
#include <string>

#include "cfx/settings.h"
#include "station/config.h"
#include "station/store.h"

namespace station::cfx {

// One sender of a station's CFX outbox at a time (serve's, the one after a
// run, the operator's): an advisory lock on "<records>.cfx-lock".
class SendLock {
public:
    // Waits at most `wait`; null when another sender holds it still.
    // Throws DatabaseError when the file cannot be opened.
    static std::unique_ptr<SendLock> take(const std::string& database, std::chrono::milliseconds wait);
    ~SendLock();
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;

private:
    explicit SendLock(int fd) : fd_(fd) {}
    int fd_;
};

struct SendReport {
    long long accepted = 0;  // taken off the outbox
    long long waiting = 0;   // still in it
    bool reached = false;    // the broker took the connection
    std::string error;       // empty: every message that waited was sent
};

// Sends what waits, for at most `budget`; notes the attempt in the records
// (cfx_note_attempt). Never throws for the broker's sake; throws
// DatabaseError when the records cannot be read or written.
SendReport send_waiting(const CfxSettings& settings, Store& store, std::chrono::milliseconds budget);

// The pause before the next attempt after `failures` failed ones in a row:
// 1 s doubling to at most 60 s.
std::chrono::milliseconds backoff(int failures);

}  // namespace station::cfx

#endif
