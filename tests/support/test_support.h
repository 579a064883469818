// The test support library, used by every test folder; one header per concern:
//   process.h           programs and forked functions run for a test, always reaped
//   platform.h          a private manager with its hosts, and the tool run against it
//   stand_in_manager.h  a manager that hands over and lists what a test scripts
//   raw_peer.h          a connection that speaks the wire and the manager codec itself
//   wire_bytes.h        bytes and fds sent by hand, as no library would
//   fd_checks.h         fd counts, end of stream, fds for floods
//   waits.h             bounded waits, temporary directories, files
#pragma once

#include "fd_checks.h"
#include "platform.h"
#include "process.h"
#include "raw_peer.h"
#include "stand_in_manager.h"
#include "waits.h"
#include "wire_bytes.h"
