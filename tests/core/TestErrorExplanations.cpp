// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorExplanations.h"

#include "CertificateTrust.h"
#include "Printing.h"

#include <QFile>
#include <QtTest/QTest>

#include <string>

// Ties three things together: the error texts the program shows, the table that explains them, and
// the documents that list them. A text reworded in one place only makes a test here fail.
class TestErrorExplanations : public QObject
{
    Q_OBJECT

private slots:
    void everyErrorSourceIsExplained_data();
    void everyErrorSourceIsExplained();
    void changedCertificateShowsBothFingerprints();
    void unknownTextHasNoExplanation();
    void documentsListEveryError_data();
    void documentsListEveryError();
};

namespace {

// Shared by all rows, so the expected texts below contain this host, port and interface wherever
// the explanation names them.
const ErrorContext Context{"10.0.0.2", 4665, "eth0"};

} // namespace

// Each row expects only a distinctive part of the explanation, so the rest can be reworded without
// touching the test. The part usually includes a filled-in value, which shows that the value
// landed in the right place.
void TestErrorExplanations::everyErrorSourceIsExplained_data()
{
    QTest::addColumn<std::string>("error");   // as the monitor shows it
    QTest::addColumn<std::string>("meaning"); // a part of the explanation
    // The numbers in these TCP errors are Winsock's, whatever the platform the test runs on.
    QTest::newRow("refused") << std::string("TCP Error: 10061")
                             << std::string("Connection refused by 10.0.0.2:4665: is sorvaned running there, "
                                            "and is this its port?");
    QTest::newRow("reset") << std::string("TCP Error: 10054") << std::string("10.0.0.2:4665 was reset");
    QTest::newRow("timeout") << std::string("TCP Error: 10060")
                             << std::string("10.0.0.2:4665 did not answer in time");
    // A failed lookup concerns the name alone, so the port is left out here.
    QTest::newRow("lookup") << std::string("TCP Error: 11001")
                            << std::string("No address found for the name 10.0.0.2");
    QTest::newRow("password") << std::string("Invalid Password!")
                              << std::string("sorvaned on 10.0.0.2:4665 refused the password");
    QTest::newRow("interface") << std::string("Invalid interface")
                               << std::string("no network interface named \"eth0\"");
    QTest::newRow("TLS on the plain port")
        << std::string(
               "TLS: the server closed the connection during the handshake (is the port its TLS port?)")
        << std::string("10.0.0.2:4665 does not speak TLS");
    QTest::newRow("TLS port silent") << std::string("TLS: no handshake within 10 s (is the port the server's "
                                                    "TLS port?)")
                                     << std::string("did not answer the TLS handshake");
    // A server expecting TLS cannot make sense of a plain login, so this vague error is explained
    // by the likely cause, the wrong port.
    QTest::newRow("plain on the TLS port")
        << std::string("Unknown Error") << std::string("this is its TLS port and TLS is not ticked");
    // Stands for a fingerprint; the explanations take over the text found in the error without
    // needing its full length.
    const std::string seen = "AA:BB:CC";
    // The error comes from CertificateTexts, not from a copy, so a change of wording there that
    // the table does not follow fails this row. The expected part runs across line breaks to show
    // that the fingerprint gets a line of its own.
    QTest::newRow("new certificate waiting")
        << CertificateTexts::Waiting(seen)
        << std::string(
               "10.0.0.2:4665 shows a certificate this monitor has not trusted before, and nothing is "
               "sent until you answer the question about it (a click on the tray icon shows it): "
               "compare\nNow:    AA:BB:CC\nwith");
    QTest::newRow("certificate not trusted")
        << CertificateTexts::Declined(seen) << std::string("the certificate of 10.0.0.2:4665 (AA:BB:CC)");
    QTest::newRow("certificate not trusted yet (list, counters)")
        << CertificateTexts::NotTrustedYet(seen)
        << std::string("The certificate of 10.0.0.2:4665 has not been trusted yet");
    // Two values are taken from one error. The seen one must land after "Now:" and the pinned one
    // after "Pinned:"; swapped, they would mislead the user in the comparison.
    QTest::newRow("changed certificate waiting") << CertificateTexts::ChangedWaiting(seen, "11:22:33")
                                                 << std::string("\nNow:    AA:BB:CC\nPinned: 11:22:33\n");
    // 401 has its own explanation, although the general one for HTTP errors, tested with 404
    // below, would fit it too. The special entry must win.
    QTest::newRow("credentials refused")
        << std::string("HTTP Error: 401") << std::string("10.0.0.2:4665 refused the credentials");
    // What follows "Query Error: " comes from the server and can be anything, so the match must
    // not depend on it.
    QTest::newRow("query refused") << std::string("Query Error: bad_data: parse error")
                                   << std::string("refused the query with the reason shown");
    QTest::newRow("no series") << std::string("No such series")
                               << std::string("holds no series for the device \"eth0\"");
    QTest::newRow("answer too large")
        << std::string("Answer too large (over 4 MiB)") << std::string("larger than 4 MiB");
    QTest::newRow("unreadable answer") << std::string("Unreadable answer (not JSON)")
                                       << std::string("did not answer as Prometheus' query API does");
    QTest::newRow("HTTP status") << std::string("HTTP Error: 404")
                                 << std::string(
                                        "The web server at 10.0.0.2:4665 answered with that HTTP status");
}

void TestErrorExplanations::everyErrorSourceIsExplained()
{
    QFETCH(std::string, error);
    QFETCH(std::string, meaning);
    const std::string explanation = ExplainError(error, Context);
    // On a failure the whole explanation is printed; it is empty if no entry matched.
    QVERIFY2(explanation.find(meaning) != std::string::npos, explanation.c_str());
    // This also means that an explanation cannot contain a literal opening brace.
    QCOMPARE(explanation.find('{'), std::string::npos); // every blank filled
}

void TestErrorExplanations::changedCertificateShowsBothFingerprints()
{
    const std::string seen = "AA:BB:CC";
    const std::string pinned = "11:22:33";
    // Here the fingerprints stand in the middle of the sentence, followed by a comma and a closing
    // parenthesis, which must not be taken along with them.
    const std::string error =
        "TLS: the server's certificate has changed (SHA-256 " + seen + ", pinned " + pinned +
        "); nothing was sent. If the server has a new certificate, forget the pinned one "
        "in the configuration.";
    const std::string explanation = ExplainError(error, Context);
    QVERIFY2(explanation.find("changed") != std::string::npos, explanation.c_str());
    // The line breaks on both sides check that the line holds the fingerprint and nothing else.
    QVERIFY2(explanation.find("\nNow:    " + seen + "\n") != std::string::npos, explanation.c_str());
    QVERIFY2(explanation.find("\nPinned: " + pinned + "\n") != std::string::npos, explanation.c_str());
}

void TestErrorExplanations::unknownTextHasNoExplanation()
{
    QCOMPARE(ExplainError("Connected!", Context), std::string());
    // Begins with the complete text "TCP Error: 10061", so a comparison of the beginning alone
    // would explain it as a refused connection.
    QCOMPARE(ExplainError("TCP Error: 100610", Context), std::string()); // whole texts match whole
    // No error at all: an empty text must not match an entry by accident.
    QCOMPARE(ExplainError("", Context), std::string());
}

void TestErrorExplanations::documentsListEveryError_data()
{
    QTest::addColumn<QString>("document");
    // SOURCE_DIR has to be defined by the build as a quoted string, since it is joined with the
    // path at compile time.
    QTest::newRow("README") << QStringLiteral(SOURCE_DIR "/README.md");
    QTest::newRow("sorvane(1)") << QStringLiteral(SOURCE_DIR "/packaging/man/sorvane.1.scd");
}

void TestErrorExplanations::documentsListEveryError()
{
    QFETCH(QString, document);
    QFile file(document);
    // A document that was moved or renamed fails here instead of passing unread.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Goes through the table itself, so a new entry fails this test until both documents list it.
    // The bytes are compared as they are: a text broken over two lines or marked up inside counts
    // as missing. The first missing text ends the row, so several may need several runs.
    for (const ErrorExplanation& entry : ErrorExplanations)
        QVERIFY2(text.contains(QByteArray(entry.Text.data(), qsizetype(entry.Text.size()))),
                 qPrintable(
                     QStringLiteral("%1 does not list \"%2\"")
                         .arg(document, QString::fromUtf8(entry.Text.data(), qsizetype(entry.Text.size())))));
}

QTEST_APPLESS_MAIN(TestErrorExplanations)
#include "TestErrorExplanations.moc"
