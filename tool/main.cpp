// The orvex executable: makes sure the standard streams are there, then hands the
// process's arguments to the driver.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "driver.h"
#include "platform/text.h"

// A standard stream that is closed is opened on /dev/null, so that no socket the
// run opens can take its number and receive text meant for a terminal. A closed
// standard output still counts as lost output: the results cannot reach anyone.
static void guardStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            close(opened);  // a lower number was free after all; leave it as it was
        if (fd == STDOUT_FILENO)
            platform::textOut.setError(EBADF);
    }
}

int main(int argc, char** argv) {
    guardStandardStreams();
    return orvex::runDriver(argc, argv);
}
