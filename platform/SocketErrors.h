// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractSocket>
#include <QString>

/// The error numbers the monitor shows after "TCP Error: " are Windows Sockets numbers on every
/// platform (10054 reset, 10061 refused, ...), so that a code means the same wherever it is read.
namespace SocketErrors {

constexpr int Access = 10013;              // WSAEACCES
constexpr int Invalid = 10022;             // WSAEINVAL
constexpr int TooManyFiles = 10024;        // WSAEMFILE
constexpr int MessageSize = 10040;         // WSAEMSGSIZE
constexpr int NotSupported = 10045;        // WSAEOPNOTSUPP
constexpr int FamilyNotSupported = 10047;  // WSAEAFNOSUPPORT
constexpr int AddressInUse = 10048;        // WSAEADDRINUSE
constexpr int AddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
constexpr int NetworkDown = 10050;         // WSAENETDOWN
constexpr int NetworkUnreachable = 10051;  // WSAENETUNREACH
constexpr int NetworkReset = 10052;        // WSAENETRESET
constexpr int ConnectionAborted = 10053;   // WSAECONNABORTED
constexpr int ConnectionReset = 10054;     // WSAECONNRESET
constexpr int NoBuffers = 10055;           // WSAENOBUFS
constexpr int NotConnected = 10057;        // WSAENOTCONN
constexpr int Shutdown = 10058;            // WSAESHUTDOWN
constexpr int TimedOut = 10060;            // WSAETIMEDOUT
constexpr int ConnectionRefused = 10061;   // WSAECONNREFUSED
constexpr int HostDown = 10064;            // WSAEHOSTDOWN
constexpr int HostUnreachable = 10065;     // WSAEHOSTUNREACH
constexpr int HostNotFound = 11001;        // WSAHOST_NOT_FOUND

/// The number for an errno value that a socket call (connect, send, recv, or SO_ERROR) reported.
/// A broken pipe is the peer's reset met by a send; an errno without a counterpart gives 10053.
int FromErrno(int error);

/// The number for an error that Qt reports (for sockets whose errno is out of reach, such as
/// QSslSocket). errorString tells the two kinds of NetworkError apart (network or host
/// unreachable); Qt's RemoteHostClosedError, which covers both a reset and an orderly close, gives
/// 10054.
int FromQtError(QAbstractSocket::SocketError error, const QString& errorString);

} // namespace SocketErrors
