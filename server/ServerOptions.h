// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AllowList.h"
#include "Protocol.h"
#include "SourceLimits.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

/// Everything the server is run with; main() fills it from the command line.
struct ServerOptions
{
    std::string ListenAddress = "0.0.0.0";      // numeric IPv4 or IPv6; "::" accepts both families
    std::uint16_t Port = Protocol::DefaultPort; // 0 picks a free port (logged once bound)
    std::string Password;                       // the first one; SetPassword replaces it
    std::chrono::nanoseconds Interval = std::chrono::seconds(1);
    std::size_t MaxClients = 64;  // logged-in clients
    AllowList Allow;              // addresses clients may connect from; empty: every address
    SourceLimits::Options Limits; // connections not logged in yet, failed logins
    std::chrono::nanoseconds LoginTimeout = std::chrono::seconds(10); // until an interface is selected
    std::chrono::nanoseconds DenyDelay = std::chrono::seconds(1);     // before "PASS DENIED" is sent
    std::chrono::nanoseconds CloseGrace =
        std::chrono::seconds(2);            // after the last reply of a closing connection
    std::size_t MaxQueuedBytes = 64 * 1024; // a client with more unsent output is dropped
    int SendBufferBytes = 0;                // SO_SNDBUF of client sockets; 0 keeps the system's

    // The same line protocol inside TLS 1.2 or 1.3 on a port of its own.
    bool Tls = false;
    std::uint16_t TlsPort = 0;  // 0 picks a free port (logged once bound)
    std::string TlsCertificate; // PEM: the certificate, then any intermediate certificates
    std::string TlsKey;         // PEM: its private key
    bool Plain = true;          // also serve the plain port
    std::chrono::nanoseconds HandshakeTimeout = std::chrono::seconds(5);
};
