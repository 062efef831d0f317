// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateQuestion.h"

#include "BringBack.h"

#include <DesktopNotifications.h>
#include <MonitorWiring.h>
#include <QtTlsLineSocket.h>
#include <TrafficServerSocket.h>

#include <QEvent>
#include <QWidget>

// Carries a certificate question from the held TLS connection to a form, and the answer back to
// FTrust. Ask opens the form at once when the window is visible; otherwise it sends a notice and
// leaves the form for eventFilter to open on the window's next show event. Answered passes the
// result on, while DropForm discards a form unanswered.
CertificateQuestion::CertificateQuestion(QWidget& window, Monitor& monitor, SettingsStore& store,
                                         TrafficServerSocket& socket, QtTlsLineSocket& tls,
                                         DesktopNotifications& notices)
    : FWindow(window)
    , FNotices(notices)
    , FTrust(monitor, store, socket, *this)
{
    tls.SetUnknownCertificates(QtTlsLineSocket::UnknownCertificate::Hold);
    FHeld = ConnectSocketToTrust(tls, FTrust);
    window.installEventFilter(this);
}

CertificateQuestion::~CertificateQuestion()
{
    // Cut before FTrust is destroyed with the other members, so that the TLS client can no longer
    // hand it a certificate.
    QObject::disconnect(FHeld);
    DropForm();
}

void CertificateQuestion::Ask(const CertificateTrust::Question& question, bool again)
{
    TellAsking();
    if (again && FForm)
        return; // the same question is waiting
    DropForm();
    FForm = new TTrustForm(QString::fromStdString(question.Host), question.Port,
                           QString::fromStdString(question.Seen), &FWindow,
                           QString::fromStdString(question.Pinned));
    FForm->setAttribute(Qt::WA_DeleteOnClose);
    connect(FForm, &QDialog::finished, this, &CertificateQuestion::Answered);
    if (FWindow.isVisible()) {
        KeepAboveOwner(FForm); // not under a window in the compact view
        FForm->open();         // window-modal: the tray icon brings it back with the window
        return;
    }
    // The form opens when the window is shown (a tray click).
    const QString where = QString::fromStdString(question.Host) + u':' + QString::number(question.Port);
    FNotices.Notify(QString::fromLatin1(NoticeSummary),
                    (question.Pinned.empty()
                         ? where + QStringLiteral(" shows a certificate this monitor has not trusted before.")
                         : QStringLiteral("The certificate of ") + where + QStringLiteral(" has changed.")) +
                        QStringLiteral(" Nothing has been sent to it. Click the Sorvane tray icon to compare "
                                       "its fingerprint and answer."));
}

void CertificateQuestion::Withdraw()
{
    DropForm();
    TellAsking();
}

void CertificateQuestion::Answered(int result)
{
    FForm = nullptr; // it deletes itself
    // Any result but Accepted counts as a refusal, closing the form included. FForm is already
    // null here, so a question raised from within this call would get a form of its own.
    const std::string error = FTrust.Answer(result == QDialog::Accepted);
    TellAsking();
    if (!error.empty() && FShowError)
        FShowError(QString::fromStdString("The trusted certificate could not be stored: " + error));
}

void CertificateQuestion::DropForm()
{
    if (!FForm)
        return;
    TTrustForm* form = FForm;
    FForm = nullptr;
    // Closing a visible dialog emits finished, which would reach Answered as a refusal the user
    // never gave, so the connection goes first.
    form->disconnect(this);
    form->close();
    form->deleteLater();
}

void CertificateQuestion::TellAsking()
{
    if (FTrust.Asking() == FToldAsking)
        return;
    // Stored before the signal, so a slot that leads back here finds nothing new to tell.
    FToldAsking = FTrust.Asking();
    emit AskingChanged(FToldAsking);
}

bool CertificateQuestion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &FWindow && event->type() == QEvent::Show && FForm && !FForm->isVisible()) {
        KeepAboveOwner(FForm);
        FForm->open();
    }
    // The event is only observed: the window still has to handle it itself.
    return false;
}
