#include "QtLineSocket.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// Windows Sockets error numbers.
constexpr int WsaEAccess = 10013;
constexpr int WsaEMsgSize = 10040;
constexpr int WsaEOpNotSupp = 10045;
constexpr int WsaEAddrInUse = 10048;
constexpr int WsaEAddrNotAvail = 10049;
constexpr int WsaENetUnreach = 10051;
constexpr int WsaEConnAborted = 10053;
constexpr int WsaEConnReset = 10054;
constexpr int WsaENoBufs = 10055;
constexpr int WsaETimedOut = 10060;
constexpr int WsaEConnRefused = 10061;
constexpr int WsaEHostUnreach = 10065;
constexpr int WsaHostNotFound = 11001;

bool SameText(const QString& errorString, const char* text)
{
    // The socket engine's texts, untranslated or in the application's language.
    return errorString.compare(QLatin1String(text), Qt::CaseInsensitive) == 0 ||
           errorString == QCoreApplication::translate("QNativeSocketEngine", text);
}

} // namespace

QtLineSocket::QtLineSocket(QObject* parent)
    : QObject(parent)
{}

QtLineSocket::~QtLineSocket()
{
    FConnected = false;
    if (QTcpSocket* socket = TakeSocket())
        socket->abort(); // nothing is connected to it any more, so no signal reaches us
}

bool QtLineSocket::Open(const std::string& host, std::uint16_t port)
{
    if (FSocket)
        Close();

    auto* socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy); // the line protocol talks to the server directly
    connect(socket, &QAbstractSocket::connected, this, [this, socket] { OnConnected(socket); });
    connect(socket, &QIODevice::readyRead, this, [this, socket] { OnReadyRead(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) { OnError(socket, error); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { OnClosed(socket); });
    connect(socket, &QAbstractSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            OnClosed(socket);
    });
    FSocket = socket;

    // QTcpSocket may report a refused loopback connect from inside connectToHost; starting from the
    // event loop keeps every event out of Open and so out of the caller's half-done operation.
    const std::uint64_t attempt = ++FAttempt;
    const QString hostName = QString::fromStdString(host);
    QMetaObject::invokeMethod(
        this,
        [this, attempt, hostName, port] {
            if (attempt == FAttempt && FSocket)
                FSocket->connectToHost(hostName, port);
        },
        Qt::QueuedConnection);
    return true;
}

void QtLineSocket::Close()
{
    QTcpSocket* socket = TakeSocket();
    if (!socket)
        return;
    if (FConnected) {
        FConnected = false;
        emit Disconnected(); // a handler may already open the next attempt on a fresh socket
    }
    socket->abort();
    socket->deleteLater();
}

void QtLineSocket::SendText(const std::string& text)
{
    if (FSocket && FConnected)
        FSocket->write(text.data(), static_cast<qint64>(text.size()));
}

int QtLineSocket::ErrorCode(QAbstractSocket::SocketError error, const QString& errorString)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return WsaEConnRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return WsaEConnReset;
    case QAbstractSocket::HostNotFoundError:
        return WsaHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return WsaEAccess;
    case QAbstractSocket::SocketResourceError:
        return WsaENoBufs;
    case QAbstractSocket::SocketTimeoutError:
        return WsaETimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return WsaEMsgSize;
    case QAbstractSocket::NetworkError:
        if (SameText(errorString, "Host unreachable"))
            return WsaEHostUnreach;
        if (SameText(errorString, "Network unreachable"))
            return WsaENetUnreach;
        return WsaEConnAborted;
    case QAbstractSocket::AddressInUseError:
        return WsaEAddrInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return WsaEAddrNotAvail;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return WsaEOpNotSupp;
    default:
        return WsaEConnAborted;
    }
}

void QtLineSocket::OnConnected(QTcpSocket* socket)
{
    if (socket != FSocket || FConnected)
        return;
    FConnected = true;
    emit SocketConnected();
}

void QtLineSocket::OnReadyRead(QTcpSocket* socket)
{
    if (socket != FSocket || !FConnected)
        return;
    const QByteArray data = socket->readAll();
    if (!data.isEmpty())
        emit Read(std::string(data.constData(), static_cast<std::size_t>(data.size())));
}

void QtLineSocket::OnError(QTcpSocket* socket, QAbstractSocket::SocketError error)
{
    if (socket != FSocket)
        return;
    if (!FConnected) {
        // The attempt is over; its socket raises nothing more, whatever Qt reports next.
        const int code = ErrorCode(error, socket->errorString());
        TakeSocket()->deleteLater(); // we are inside one of its signals
        emit ErrorOccurred(code);
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // A read that meets the peer's close or a reset looks the same here: both end the connection.
        TakeSocket()->deleteLater();
        FConnected = false;
        emit Disconnected();
        return;
    }
    emit ErrorOccurred(ErrorCode(error, socket->errorString()));
}

void QtLineSocket::OnClosed(QTcpSocket* socket)
{
    if (socket != FSocket || !FConnected)
        return;
    TakeSocket()->deleteLater();
    FConnected = false;
    emit Disconnected();
}

QTcpSocket* QtLineSocket::TakeSocket()
{
    ++FAttempt;
    QTcpSocket* socket = FSocket;
    FSocket = nullptr;
    if (socket)
        disconnect(socket, nullptr, this, nullptr);
    return socket;
}
