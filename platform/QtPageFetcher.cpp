// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPageFetcher.h"

#include "HttpExchange.h"
#include "SocketErrors.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <utility>

namespace {

// Runs one HTTP GET at a time and emits at most one Answered for it. Fetch checks the request,
// then takes the kept socket or opens a new one; SendRequest writes the text, OnReadyRead feeds
// the bytes to FExchange, and Conclude turns its state into the answer that Deliver emits.
// FExchange exists only while an answer is awaited from the server, so the socket handlers test it
// to tell a running fetch from an idle connection. A refused request, a socket error and the
// deadline also end in Deliver, while Cancel ends the fetch without an answer.
std::int64_t NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PageAnswer Answer(PageAnswer::Kind kind, int code = 0, std::string message = {})
{
    PageAnswer answer;
    answer.Result = kind;
    answer.Code = code;
    answer.Message = std::move(message);
    return answer;
}

/// The host as a socket takes it: an address or a name of the rules URLs follow, else empty.
QString CheckedHost(const std::string& host)
{
    // QUrl does the checking: strict mode refuses characters a host may not have, which makes the
    // URL invalid, so "a b" comes back empty.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QString::fromStdString(host), QUrl::StrictMode);
    return url.isValid() ? url.host() : QString();
}

} // namespace

QtPageFetcher::QtPageFetcher(QObject* parent)
    : QObject(parent)
{
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, &QtPageFetcher::OnDeadline);
}

QtPageFetcher::~QtPageFetcher()
{
    // Cancel leaves an idle kept connection open, so that one is dropped separately.
    Cancel();
    DropConnection();
}

void QtPageFetcher::AddCaCertificates(const QList<QSslCertificate>& certificates)
{
    FExtraCa += certificates;
    DropConnection(); // the next connection checks against the new list
}

void QtPageFetcher::Fetch(const PageRequest& request)
{
    // Gives up a running fetch and makes a refusal still in the queue stale. An idle connection
    // survives this, which is what allows its reuse below.
    Cancel();
    FBusy = true;

    std::string problem;
    FRequestText = HttpExchange::RequestText(request, problem);
    // A malformed host is answered like one that cannot be found; another problem named by
    // RequestText is passed on as text.
    if (request.Host.empty() || CheckedHost(request.Host).isEmpty() || FRequestText.empty()) {
        if (!problem.empty() && problem != "Invalid host name")
            Deliver(Answer(PageAnswer::Kind::Failed, 0, problem), true);
        else
            Deliver(Answer(PageAnswer::Kind::NetworkError, SocketErrors::HostNotFound), true);
        return;
    }
    // This and the token check come before the socket is touched, so a refused request leaves an
    // idle connection ready for the next one.
    if (!request.User.empty() && !request.Https) {
        Deliver(Answer(PageAnswer::Kind::Failed, 0,
                       "Basic authentication needs https: the password is not sent in clear"),
                true);
        return;
    }
    if (!request.BearerToken.empty() && !request.Https) {
        Deliver(
            Answer(PageAnswer::Kind::Failed, 0, "A bearer token needs https: the token is not sent in clear"),
            true);
        return;
    }

    FMaxBytes = request.MaxBytes;
    FExchange = std::make_unique<HttpExchange>(FMaxBytes);
    // One timer spans connecting, the TLS handshake, reading and a second try on a new connection;
    // it is not restarted in between.
    FDeadline.start(NodeExporter::FetchTimeoutMilliseconds);
    const bool sameServer =
        FSocket && FHttps == request.Https && FHost == request.Host && FPort == request.Port;
    if (sameServer && FIdle && FSocket->state() == QAbstractSocket::ConnectedState) {
        FReused = true;
        SendRequest();
        return;
    }
    DropConnection();
    FHttps = request.Https;
    FHost = request.Host;
    FPort = request.Port;
    OpenConnection();
}

void QtPageFetcher::OpenConnection()
{
    DropConnection();
    // Clearing this limits the retry in OnClosed to one: a new connection that closes without an
    // answer ends the fetch.
    FReused = false;
    FRequestSent = false;
    const QString host = CheckedHost(FHost);
    if (FHttps) {
        auto* socket = new QSslSocket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration(); // the system's certificates
        if (!FExtraCa.isEmpty())
            tls.addCaCertificates(FExtraCa);
        socket->setSslConfiguration(tls);
        FSocket.reset(socket);
        // The request waits for encrypted, not connected, so no password or token is written
        // before the handshake has succeeded.
        connect(socket, &QSslSocket::encrypted, this, &QtPageFetcher::SendRequest);
    } else {
        FSocket = std::make_unique<QTcpSocket>();
        connect(FSocket.get(), &QTcpSocket::connected, this, &QtPageFetcher::SendRequest);
    }
    FSocket->setProxy(QNetworkProxy::NoProxy); // the server is asked directly, as the line server is
    connect(FSocket.get(), &QTcpSocket::readyRead, this, &QtPageFetcher::OnReadyRead);
    connect(FSocket.get(), &QTcpSocket::disconnected, this, &QtPageFetcher::OnClosed);
    connect(FSocket.get(), &QTcpSocket::errorOccurred, this, &QtPageFetcher::OnError);
    if (FHttps)
        static_cast<QSslSocket*>(FSocket.get())->connectToHostEncrypted(host, FPort);
    else
        FSocket->connectToHost(host, FPort);
}

void QtPageFetcher::SendRequest()
{
    if (!FSocket || !FExchange)
        return;
    FIdle = false;
    FRequestSent = true;
    FSocket->write(FRequestText.data(), static_cast<qint64>(FRequestText.size()));
}

void QtPageFetcher::Cancel()
{
    ++FFetch;
    FDeadline.stop();
    if (FExchange) {
        FExchange.reset();
        DropConnection(); // it is in the middle of an answer that nobody will read
    }
    FBusy = false;
}

void QtPageFetcher::DropConnection()
{
    FIdle = false;
    std::unique_ptr<QTcpSocket> socket = std::move(FSocket);
    if (!socket)
        return;
    disconnect(socket.get(), nullptr, this,
               nullptr); // nothing of it reaches us any more, not even from abort
    socket->abort();
    socket.release()->deleteLater(); // it may be the sender of the signal being handled
}

void QtPageFetcher::OnReadyRead()
{
    if (!FSocket)
        return;
    const QByteArray bytes = FSocket->readAll();
    if (!FExchange) {
        DropConnection(); // the server spoke unasked: the connection is not fit for another request
        return;
    }
    if (FExchange->Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) !=
        HttpExchange::Progress::NeedMore)
        Conclude();
}

void QtPageFetcher::OnClosed()
{
    if (!FSocket)
        return;
    if (!FExchange) {
        DropConnection(); // an idle connection the server ended
        return;
    }
    OnReadyRead(); // whatever arrived last
    if (!FExchange)
        return;
    // FRequestText still holds the whole request, and the unstarted FExchange can read the new
    // connection's answer.
    if (FReused && !FExchange->Started()) {
        // The server ended the kept connection as the request went out: ask again, on a new one.
        OpenConnection();
        return;
    }
    // An HTTP body without a stated length ends with the connection, so the exchange must learn of
    // the end before Conclude judges it.
    FExchange->End();
    Conclude();
}

void QtPageFetcher::OnError(QAbstractSocket::SocketError error)
{
    if (!FSocket)
        return;
    // Qt reports the server's close as an error too, but it may be the regular end of an answer.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        OnClosed();
        return;
    }
    if (!FExchange) {
        DropConnection();
        return;
    }
    PageAnswer answer;
    if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
        error == QAbstractSocket::SslInvalidUserDataError)
        answer = Answer(PageAnswer::Kind::Failed, 0, "TLS Error: " + FSocket->errorString().toStdString());
    else
        answer =
            Answer(PageAnswer::Kind::NetworkError, SocketErrors::FromQtError(error, FSocket->errorString()));
    // Comes after the answer is built, because errorString is read from the socket that is let go
    // here.
    DropConnection();
    Deliver(std::move(answer), false);
}

void QtPageFetcher::OnDeadline()
{
    if (!FExchange)
        return;
    DropConnection();
    Deliver(Answer(PageAnswer::Kind::NetworkError, SocketErrors::TimedOut), false);
}

void QtPageFetcher::Conclude()
{
    // DropConnection does not touch FExchange, so this reference holds until Deliver moves the
    // exchange out.
    HttpExchange& exchange = *FExchange;
    PageAnswer answer;
    const int status = exchange.Status();
    if (exchange.State() == HttpExchange::Progress::Done) {
        if (status != 200)
            answer = Answer(PageAnswer::Kind::HttpStatus, status);
        // FIdle is set before Deliver emits, so a handler that fetches from the same server at
        // once can reuse the connection.
        if (exchange.Reusable())
            FIdle = true;
        else
            DropConnection();
    } else {
        DropConnection();
        // The order of these tests decides the answer: a 404 whose text exceeds the limit is still
        // reported as 404, while a 200 of that size becomes TooLarge.
        if (exchange.HeaderDone() && status != 200)
            answer = Answer(PageAnswer::Kind::HttpStatus, status); // its text was too long or cut off
        else if (exchange.TooLarge())
            answer = Answer(PageAnswer::Kind::TooLarge);
        else if (!exchange.HeaderDone())
            answer =
                Answer(PageAnswer::Kind::NetworkError, SocketErrors::ConnectionReset); // no HTTP, or cut off
        else if (exchange.CutOff())
            answer = Answer(PageAnswer::Kind::NetworkError,
                            SocketErrors::ConnectionReset); // closed inside the body
        else
            answer = Answer(PageAnswer::Kind::Failed, 0, "Invalid HTTP answer: " + exchange.Problem());
    }
    Deliver(std::move(answer), false);
}

void QtPageFetcher::Deliver(PageAnswer answer, bool later)
{
    if (later) {
        // Never inside Fetch: the caller's operation ends before the answer is handled.
        const std::uint64_t fetch = FFetch;
        QMetaObject::invokeMethod(
            this,
            [this, fetch, answer = std::move(answer)]() mutable {
                // A Cancel or Fetch since the queuing has raised FFetch: a refusal queued under 7
                // is dropped once the count is 8.
                if (fetch != FFetch || !FBusy)
                    return;
                // Until this point Busy stays true for a refused request; it is cleared before the
                // signal, so a handler finds the fetcher free.
                FBusy = false;
                answer.ArrivedMilliseconds = NowMilliseconds();
                emit Answered(answer);
            },
            Qt::QueuedConnection);
        return;
    }
    // The answer moves out first: a handler may start the next fetch while it reads this one.
    const std::unique_ptr<HttpExchange> exchange = std::move(FExchange);
    FDeadline.stop();
    FBusy = false;
    answer.ArrivedMilliseconds = NowMilliseconds();
    // Only a complete answer hands on its body; a 404 cut off halfway goes out with its status
    // alone. The local exchange lives until the signal returns, so its text can be read throughout
    // the emission.
    if (exchange && exchange->State() == HttpExchange::Progress::Done &&
        (answer.Result == PageAnswer::Kind::Page || answer.Result == PageAnswer::Kind::HttpStatus))
        answer.Body = exchange->Body();
    emit Answered(answer);
}
