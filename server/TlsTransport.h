// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Transport.h"

#include <memory>
#include <string>

struct SorvanedTlsApi;

/// The server's TLS: sorvaned-tls.so (OpenSSL) loaded on demand, with the context of the
/// certificate and key. Without a TLS port nothing of it is loaded.
class TlsServer
{
public:
    /// Loads the module and reads the certificate and key. Throws std::runtime_error saying why
    /// when the module cannot be loaded or the files are not usable.
    TlsServer(const std::string& certificate, const std::string& key);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    /// The certificate's SHA-256 fingerprint, "AB:CD:..." as "openssl x509 -fingerprint -sha256" prints it.
    const std::string& Fingerprint() const { return FFingerprint; }

    /// A TLS transport over the accepted socket; null when there is no memory for its session.
    std::unique_ptr<Transport> NewTransport(asio::ip::tcp::socket socket);

private:
    void* FModule = nullptr; // the dlopen handle
    const SorvanedTlsApi* FApi = nullptr;
    void* FContext = nullptr;
    std::string FFingerprint;
};
