#pragma once

#include "PageFetcher.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QTimer>

#include <cstdint>

/// The monitor's HTTP client on QNetworkAccessManager: one GET at a time, https with the system's
/// certificate store, no proxy, no redirects followed (a redirect is an answer of its own status).
/// Connections are kept open between fetches where the server allows it.
///
/// Basic authentication is sent over https only: a request with a user name over plain http fails
/// without being sent, so the password never crosses the network in clear.
///
/// The page is read as it arrives and given up beyond NodeExporter::MaxPageBytes; a fetch that has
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

    /// Windows Sockets number for a network error of a reply.
    static int ErrorCode(QNetworkReply::NetworkError error);

signals:
    /// The fetch ended; answer.Body is valid during the emission only.
    void Answered(const PageAnswer& answer);

private:
    void OnReadyRead();
    void OnFinished();
    void OnDeadline();
    /// Ends the running fetch with answer, delivered from the event loop when `later`.
    void Deliver(PageAnswer answer, bool later);
    void DropReply();

    QNetworkAccessManager FManager;
    QNetworkReply* FReply = nullptr;
    QByteArray FBody;
    bool FTooLarge = false;
    bool FTimedOut = false;
    bool FBusy = false;
    std::uint64_t FFetch = 0; // grows with every fetch and cancel, so a late delivery knows it is stale
    QTimer FDeadline;
    QList<QSslCertificate> FExtraCa;
};
