// SPDX-License-Identifier: GPL-3.0-or-later
#include "SocketErrors.h"

#include <QCoreApplication>

#include <cerrno>

namespace SocketErrors {

namespace {

// The untranslated text is matched in either case, while the translated one must match exactly.
// The text passed in is also the lookup key for the translation, so its spelling must be that of
// the engine's source string.
bool SameText(const QString& errorString, const char* text)
{
    // The socket engine's texts, untranslated or in the application's language.
    return errorString.compare(QLatin1String(text), Qt::CaseInsensitive) == 0 ||
           errorString == QCoreApplication::translate("QNativeSocketEngine", text);
}

} // namespace

int FromErrno(int error)
{
    // Zero is not treated as success: it reaches the default and gives 10053, so callers ask only
    // once a call has failed.
    switch (error) {
    case ECONNRESET:
    case EPIPE:
        return ConnectionReset;
    case ECONNREFUSED:
        return ConnectionRefused;
    case ETIMEDOUT:
        return TimedOut;
    case ENETUNREACH:
        return NetworkUnreachable;
    case EHOSTUNREACH:
        return HostUnreachable;
    case ENETDOWN:
        return NetworkDown;
    case EHOSTDOWN:
        return HostDown;
    case ENETRESET:
        return NetworkReset;
    case ECONNABORTED:
        return ConnectionAborted;
    case EACCES:
    case EPERM:
        return Access;
    case EADDRINUSE:
        return AddressInUse;
    case EADDRNOTAVAIL:
        return AddressNotAvailable;
    case EAFNOSUPPORT:
        return FamilyNotSupported;
    case ENOBUFS:
    case ENOMEM:
        return NoBuffers;
    // A full table of the process and a full table of the system both become 10024.
    case EMFILE:
    case ENFILE:
        return TooManyFiles;
    case EMSGSIZE:
        return MessageSize;
    case EOPNOTSUPP:
        return NotSupported;
    case ENOTCONN:
        return NotConnected;
    case ESHUTDOWN:
        return Shutdown;
    case EINVAL:
        return Invalid;
    default:
        return ConnectionAborted;
    }
}

int FromQtError(QAbstractSocket::SocketError error, const QString& errorString)
{
    // Qt's error classes are coarser than errno, so several numbers that FromErrno can give, such
    // as 10024 or 10050, never come from here.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return Access;
    case QAbstractSocket::SocketResourceError:
        return NoBuffers;
    case QAbstractSocket::SocketTimeoutError:
        return TimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return MessageSize;
    case QAbstractSocket::NetworkError:
        // Only the text separates these cases: "Host unreachable" gives 10065 and "Network
        // unreachable" gives 10051.
        if (SameText(errorString, "Host unreachable"))
            return HostUnreachable;
        if (SameText(errorString, "Network unreachable"))
            return NetworkUnreachable;
        // A NetworkError with any other text, an empty one included, ends as 10053, the same
        // fallback as FromErrno's.
        return ConnectionAborted;
    case QAbstractSocket::AddressInUseError:
        return AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return AddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return NotSupported;
    default:
        return ConnectionAborted;
    }
}

} // namespace SocketErrors
