// Networking: addresses, their parser, TCP and UDP sockets.
#pragma once

#include <quor/std/net/ip_addr.hpp>
#include <quor/std/net/parser.hpp>
#include <quor/std/net/shutdown.hpp>
#include <quor/std/net/socket_addr.hpp>
#include <quor/std/net/tcp.hpp>
#include <quor/std/net/to_socket_addrs.hpp>
#include <quor/std/net/udp.hpp>
