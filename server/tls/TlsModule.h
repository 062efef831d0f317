// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The interface of sorvaned-tls.so, the part of the server that uses OpenSSL. The server loads it
// only when it serves TLS, so that without a TLS port OpenSSL is never mapped. Plain C types
// only: the module and the server share no C++ objects, not even the standard library's.

#include <stddef.h>

extern "C" {

/// How far a call on a session got.
enum SorvanedTlsStatus
{
    SorvanedTlsDone = 0,      // complete (Bytes tells how many for a read or write)
    SorvanedTlsWantRead = 1,  // call again once the socket is readable
    SorvanedTlsWantWrite = 2, // call again once the socket is writable
    SorvanedTlsEnd = 3,       // the client closed the connection
    SorvanedTlsFailed = 4,    // Text says why
};

struct SorvanedTlsResult
{
    int Status; // SorvanedTlsStatus
    size_t Bytes;
    char Text[256]; // why it failed; after a handshake, the protocol and cipher ("TLSv1.3 NAME")
};

/// The functions of the module. Version is SorvanedTlsVersion; a module of another version is
/// not used.
struct SorvanedTlsApi
{
    int Version;
    /// A server context for TLS 1.2 and 1.3 with the certificate chain and key from these PEM
    /// files, or null with result->Status telling which failed (1: the certificate, 2: the key,
    /// 3: the key does not belong to the certificate, 4: no context) and result->Text why. On
    /// success result->Text holds the certificate's SHA-256 fingerprint ("AB:CD:...").
    void* (*NewContext)(const char* certificate, const char* key, SorvanedTlsResult* result);
    void (*FreeContext)(void* context);
    /// A session on the connected non-blocking socket fd; null when there is no memory for it.
    void* (*NewSession)(void* context, int fd);
    void (*FreeSession)(void* session);
    void (*Handshake)(void* session, SorvanedTlsResult* result);
    void (*Read)(void* session, char* buffer, size_t size, SorvanedTlsResult* result);
    void (*Write)(void* session, const char* data, size_t size, SorvanedTlsResult* result);
    /// Sends the close_notify alert, once, without waiting.
    void (*Shutdown)(void* session);
};

inline constexpr int SorvanedTlsVersion = 1;
inline constexpr const char* SorvanedTlsEntry = "sorvaned_tls_api";

/// The module's one exported symbol.
const SorvanedTlsApi* sorvaned_tls_api();
}
