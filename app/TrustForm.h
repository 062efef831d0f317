// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

/// The question before a certificate is trusted `TrustForm`: the monitor met a certificate it has
/// no pin for (a first TLS connection, or the first after "Forget"), or one that differs from the
/// pinned one, and has sent nothing yet. It shows the host and the certificate's whole SHA-256
/// fingerprint, on two lines, for comparing with the one sorvaned logs at its start; for a changed
/// certificate it says that it changed and shows the pinned one too. "Trust and connect" accepts (the
/// certificate is pinned and the password sent), "Cancel", Escape and the close button reject (nothing is
/// pinned). Cancel is the default button: Enter alone never trusts.
class TTrustForm : public QDialog
{
    Q_OBJECT

public:
    /// fingerprint: the SHA-256 digest as upper-case hex pairs separated by colons; pinned: the one
    /// pinned until now, empty when none is.
    TTrustForm(const QString& host, quint16 port, const QString& fingerprint, QWidget* parent = nullptr,
               const QString& pinned = QString());

    /// The fingerprint broken after its 16th pair, whose colon ends the first line: two lines for
    /// the 32 pairs of a SHA-256 digest.
    static QString FingerprintLines(const QString& fingerprint);

private:
    QLabel* lblQuestion;
    QLabel* lblFingerprint;
    QLabel* lblPinned = nullptr; // the fingerprint pinned until now, for a changed certificate
    QPushButton* btnTrust;
    QPushButton* btnCancel;
};
