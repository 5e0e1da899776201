#pragma once

// The HTTP side of the server, a thin shell over cpp-httplib: it reads the
// body of POST /start into fields, hands them to readStart() and starts
// what that gives; GET /stop stops. Every answer has a JSON body, and one
// line per request goes to the error stream.

#include "conductor.h"
#include "startfields.h"

#include <httplib.h>

#include <functional>

namespace Server {

// The port lists the server checks a start against; Midi::enumeratePorts()
// outside the tests.
using PortEnumeration = std::function<Midi::PortLists()>;

// Installs the routes, the error and exception handlers, the payload limit
// and the request log on `server`. `loopback`: the server listens on a
// loopback address, and takes only a loopback Host (see access.h).
void installRoutes(httplib::Server &server, Conductor &conductor, const ServerPorts &ports,
                   PortEnumeration enumerate, bool loopback);

} // namespace Server
