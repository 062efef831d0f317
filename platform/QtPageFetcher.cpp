#include "QtPageFetcher.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <utility>

namespace {

// Windows Sockets error numbers, as the line connection reports them.
constexpr int WsaENetDown = 10050;
constexpr int WsaEConnAborted = 10053;
constexpr int WsaEConnReset = 10054;
constexpr int WsaETimedOut = 10060;
constexpr int WsaEConnRefused = 10061;
constexpr int WsaHostNotFound = 11001;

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

} // namespace

QtPageFetcher::QtPageFetcher(QObject* parent)
    : QObject(parent)
{
    FManager.setProxy(QNetworkProxy::NoProxy); // the exporter is asked directly, as the line server is
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, &QtPageFetcher::OnDeadline);
}

QtPageFetcher::~QtPageFetcher()
{
    Cancel();
}

void QtPageFetcher::AddCaCertificates(const QList<QSslCertificate>& certificates)
{
    FExtraCa += certificates;
}

void QtPageFetcher::Fetch(const PageRequest& request)
{
    Cancel();
    FBusy = true;

    QUrl url;
    url.setScheme(request.Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QString::fromStdString(request.Host), QUrl::StrictMode);
    url.setPort(request.Port);
    const QString path = QString::fromStdString(request.Path);
    const qsizetype query = path.indexOf(u'?');
    url.setPath(query < 0 ? path : path.left(query));
    if (query >= 0)
        url.setQuery(path.mid(query + 1));
    if (request.Host.empty() || url.host().isEmpty() || !url.isValid()) {
        Deliver(Answer(PageAnswer::Kind::NetworkError, WsaHostNotFound), true);
        return;
    }
    if (!request.User.empty() && !request.Https) {
        Deliver(Answer(PageAnswer::Kind::Failed, 0,
                       "Basic authentication needs https: the password is not sent in clear"),
                true);
        return;
    }

    QNetworkRequest get(url);
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (request.Https) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration(); // the system's certificates
        if (!FExtraCa.isEmpty())
            tls.addCaCertificates(FExtraCa);
        get.setSslConfiguration(tls);
    }
    if (!request.User.empty())
        get.setRawHeader("Authorization",
                         "Basic " +
                             QByteArray::fromStdString(request.User + ":" + request.Password).toBase64());

    FReply = FManager.get(get);
    FReply->setReadBufferSize(64 * 1024); // Qt buffers no more than this ahead of OnReadyRead
    connect(FReply, &QIODevice::readyRead, this, &QtPageFetcher::OnReadyRead);
    connect(FReply, &QNetworkReply::finished, this, &QtPageFetcher::OnFinished);
    FDeadline.start(NodeExporter::FetchTimeoutMilliseconds);
}

void QtPageFetcher::Cancel()
{
    ++FFetch;
    DropReply();
    FDeadline.stop();
    FBody.clear();
    FTooLarge = false;
    FTimedOut = false;
    FBusy = false;
}

void QtPageFetcher::DropReply()
{
    QNetworkReply* reply = std::exchange(FReply, nullptr);
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr); // nothing of it reaches us any more, not even from abort
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

int QtPageFetcher::ErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return WsaEConnRefused;
    case QNetworkReply::RemoteHostClosedError:
        return WsaEConnReset;
    case QNetworkReply::HostNotFoundError:
        return WsaHostNotFound;
    case QNetworkReply::TimeoutError:
        return WsaETimedOut;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return WsaENetDown;
    default:
        return WsaEConnAborted;
    }
}

void QtPageFetcher::OnReadyRead()
{
    if (!FReply || FTooLarge || !FReply->isOpen()) // an aborted reply is closed
        return;
    const qint64 available = FReply->bytesAvailable();
    if (FBody.size() + available > static_cast<qint64>(NodeExporter::MaxPageBytes)) {
        FTooLarge = true;
        FReply->abort(); // finishes the reply at once
        return;
    }
    FBody += FReply->read(available);
}

void QtPageFetcher::OnDeadline()
{
    if (!FReply)
        return;
    FTimedOut = true;
    FReply->abort(); // finishes the reply at once
}

void QtPageFetcher::OnFinished()
{
    if (!FReply)
        return;
    OnReadyRead(); // whatever arrived last
    FDeadline.stop();
    const QVariant status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = FReply->error();
    PageAnswer answer;
    if (FTimedOut) {
        answer = Answer(PageAnswer::Kind::NetworkError, WsaETimedOut);
    } else if (status.isValid() && status.toInt() != 200) {
        answer = Answer(PageAnswer::Kind::HttpStatus, status.toInt());
    } else if (FTooLarge) {
        answer = Answer(PageAnswer::Kind::TooLarge);
    } else if (error == QNetworkReply::SslHandshakeFailedError) {
        answer = Answer(PageAnswer::Kind::Failed, 0, "TLS Error: " + FReply->errorString().toStdString());
    } else if (error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError) {
        answer = Answer(PageAnswer::Kind::Failed, 0,
                        "Invalid HTTP answer: " + FReply->errorString().toStdString());
    } else if (error != QNetworkReply::NoError) {
        answer = Answer(PageAnswer::Kind::NetworkError, ErrorCode(error));
    } else if (!status.isValid()) {
        answer = Answer(PageAnswer::Kind::Failed, 0, "Invalid HTTP answer: no status");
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
                if (fetch != FFetch || !FBusy)
                    return;
                FBusy = false;
                answer.ArrivedMilliseconds = NowMilliseconds();
                emit Answered(answer);
            },
            Qt::QueuedConnection);
        return;
    }
    // The page moves out first: a handler may start the next fetch while it reads this one.
    const QByteArray body = std::exchange(FBody, QByteArray());
    DropReply();
    FBusy = false;
    answer.ArrivedMilliseconds = NowMilliseconds();
    if (answer.Result == PageAnswer::Kind::Page)
        answer.Body = std::string_view(body.constData(), static_cast<std::size_t>(body.size()));
    emit Answered(answer);
}
