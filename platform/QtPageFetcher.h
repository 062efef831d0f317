// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PageFetcher.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class HttpExchange;
class QTcpSocket;

/// The monitor's HTTP client: one GET at a time on a QTcpSocket (QSslSocket for https, checked
/// against the system's certificate store), read by HttpExchange on the GUI thread. No proxy, no
/// redirects followed (a redirect is an answer of its own status). The connection is kept open
/// between fetches where the server allows it; a kept connection that the server closed before
/// answering is opened again once.
///
/// Basic authentication and bearer tokens are sent over https only: such a request over plain http
/// fails without being sent, so the secret never crosses the network in clear.
///
/// The answer is read as it arrives and given up beyond the request's MaxBytes; a fetch that has
/// not ended after NodeExporter::FetchTimeoutMilliseconds is aborted and answers 10060 (timed out).
/// Network errors keep the Windows Sockets numbers of the line connection (10061 refused, 10054
/// reset or closed early, 10060 timed out, 11001 host not found).
class QtPageFetcher : public QObject, public PageFetcher
{
    Q_OBJECT

public:
    explicit QtPageFetcher(QObject* parent = nullptr);
    /// Abandons a running fetch without an answer.
    ~QtPageFetcher() override;

    void Fetch(const PageRequest& request) override;
    void Cancel() override;
    bool Busy() const override { return FBusy; }

    /// Certificates trusted besides the system's (a private certificate authority).
    void AddCaCertificates(const QList<QSslCertificate>& certificates);

signals:
    /// The fetch ended; answer.Body is valid during the emission only.
    void Answered(const PageAnswer& answer);

private:
    /// Opens a new connection for the running fetch; the request goes out once it is made.
    void OpenConnection();
    void SendRequest();
    void OnReadyRead();
    /// The server closed the connection (orderly or by a reset).
    void OnClosed();
    void OnError(QAbstractSocket::SocketError error);
    void OnDeadline();
    /// Ends the running fetch with what the answer's reading came to.
    void Conclude();
    /// Ends the running fetch with answer, delivered from the event loop when `later`.
    void Deliver(PageAnswer answer, bool later);
    /// Closes the connection; nothing of it reaches us any more.
    void DropConnection();

    std::unique_ptr<QTcpSocket> FSocket;
    bool FHttps = false; // where FSocket leads
    std::string FHost;
    std::uint16_t FPort = 0;
    bool FIdle = false;   // FSocket is open with no request on it and may carry the next
    bool FReused = false; // the running fetch went out on a connection an earlier fetch opened
    bool FRequestSent = false;
    std::string FRequestText;
    std::size_t FMaxBytes = NodeExporter::MaxPageBytes;
    std::unique_ptr<HttpExchange> FExchange; // the running fetch's answer
    bool FBusy = false;
    std::uint64_t FFetch = 0; // grows with every fetch and cancel, so a late delivery knows it is stale
    QTimer FDeadline;
    QList<QSslCertificate> FExtraCa;
};
