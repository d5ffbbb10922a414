#include "TurnTaking.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdlib>

namespace QEL {
namespace bench {
namespace {

struct Turns {
    int fd = -1;  // -1: no other process to take turns with
    bool holding = false;
};

Turns& OwnTurns() {
    static Turns turns = [] {
        Turns made;
        const char* value = std::getenv("QEL_BENCH_TURNS");
        if (value != nullptr && value[0] != '\0') {
            char* end = nullptr;
            const long fd = std::strtol(value, &end, 10);
            if (*end == '\0' && fd >= 0) {
                made.fd = static_cast<int>(fd);
            }
        }
        return made;
    }();
    return turns;
}

}  // namespace

void SwapTurn() {
    Turns& turns = OwnTurns();
    if (turns.fd < 0) {
        return;
    }
    const char token = 't';
    // MSG_NOSIGNAL: a peer that has ended is no reason to end this one.
    if (turns.holding && ::send(turns.fd, &token, 1, MSG_NOSIGNAL) != 1) {
        turns.fd = -1;
        return;
    }
    turns.holding = false;
    char got = 0;
    ssize_t read = 0;
    do {
        read = ::recv(turns.fd, &got, 1, 0);
    } while (read < 0 && errno == EINTR);
    if (read == 1) {
        turns.holding = true;
    } else {
        // The other process has ended: from here on this one runs alone.
        turns.fd = -1;
    }
}

}  // namespace bench
}  // namespace QEL
