// What the manager accepts as a registration connection.
//
// A name is served for as long as its registration connection is up, so the
// connection must be one whose far end the registrant holds: then the name goes when
// the registrant's end closes. The manager also watches the registrant's process
// (see ManagerServer), for the case where it hands over both ends of one pair.
#include "registration_check.h"

#include <sys/socket.h>
#include <unistd.h>

#include "unix_socket.h"

namespace platform::manager {

namespace {

bool socketOption(int fd, int option, int* value) {
    socklen_t length = sizeof(*value);
    return getsockopt(fd, SOL_SOCKET, option, value, &length) == 0;
}

}  // namespace

status_t checkRegistrationSocket(int fd, const Credentials& registrant) {
    int domain = 0;
    int type = 0;
    int listening = 1;
    if (!socketOption(fd, SO_DOMAIN, &domain) || domain != AF_UNIX ||
        !socketOption(fd, SO_TYPE, &type) || type != SOCK_STREAM ||
        !socketOption(fd, SO_ACCEPTCONN, &listening) || listening != 0) {
        return STATUS_BAD_VALUE;
    }
    // A pair's ends both carry the credentials of the process that made it; the
    // client end of a connection carries those of the listening process.
    Credentials maker;
    if (!peerIdentity(fd, &maker) || maker.pid <= 0 || maker.pid != registrant.pid ||
        maker.uid != registrant.uid || maker.pid == getpid()) {
        return STATUS_BAD_VALUE;
    }
    return STATUS_OK;
}

}  // namespace platform::manager
