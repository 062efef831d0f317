// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TrustForm.h"

#include <CertificateTrust.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class DesktopNotifications;
class Monitor;
class QtTlsLineSocket;
class QWidget;
class SettingsStore;
class TrafficServerSocket;

/// The trust question of the monitor's TLS connection as the window shows it: the connection holds a
/// certificate it has no pin for, or a changed one, and the question waits in TTrustForm, window-modal
/// over the main window. While the window is hidden the question waits behind the tray icon (the
/// monitor's error state: red, its tooltip saying a certificate needs a decision), a desktop
/// notification says so, and the form opens when the window is shown again. The answer goes to
/// CertificateTrust, which pins and goes on, or leaves the monitor unconnected. AskingChanged tells
/// the window's tray icon, whose item needs attention while a question waits.
class CertificateQuestion : public QObject, private CertificateTrust::Asker
{
    Q_OBJECT

public:
    /// The TLS client is made to hold unknown certificates, and its held ones are asked about.
    CertificateQuestion(QWidget& window, Monitor& monitor, SettingsStore& store, TrafficServerSocket& socket,
                        QtTlsLineSocket& tls, DesktopNotifications& notices);
    ~CertificateQuestion() override;

    /// Where a pin that could not be stored is reported.
    void SetErrorHandler(std::function<void(const QString&)> handler) { FShowError = std::move(handler); }

    /// True while a question waits: the watchdog leaves the held connection alone meanwhile.
    bool Asking() const { return FTrust.Asking(); }
    /// The settings changed: an open question is taken away, and refused certificates are asked about
    /// again.
    void SettingsChanged() { FTrust.SettingsChanged(); }
    /// The form of the open question; nullptr when none is open.
    TTrustForm* Form() const { return FForm; }
    CertificateTrust& Trust() { return FTrust; }

    /// Summary of the notification sent while the window is hidden.
    static constexpr const char* NoticeSummary = "Sorvane: a server certificate needs a decision";

signals:
    /// Asking() changed: a question came, or was answered or withdrawn.
    void AskingChanged(bool asking);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Ask(const CertificateTrust::Question& question, bool again) override;
    void Withdraw() override;
    /// The form's answer.
    void Answered(int result);
    /// Lets the form go without its answer reaching the trust.
    void DropForm();
    /// Raises AskingChanged when Asking() is not what it last told.
    void TellAsking();

    QWidget& FWindow;
    DesktopNotifications& FNotices;
    CertificateTrust FTrust;
    QPointer<TTrustForm> FForm;
    std::function<void(const QString&)> FShowError;
    QMetaObject::Connection FHeld; // the TLS client's held certificates to FTrust
    bool FToldAsking = false;
};
