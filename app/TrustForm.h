// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

/// The question before a certificate is trusted `TrustForm`: the monitor met a certificate it has
/// no pin for (a first TLS connection, or the first after "Forget") and has sent nothing yet. It
/// shows the host and the certificate's whole SHA-256 fingerprint, on two lines, for comparing with
/// the one sorvaned logs at its start. "Trust and connect" accepts (the certificate is pinned and
/// the password sent), "Cancel", Escape and the close button reject (nothing is pinned). Cancel is
/// the default button: Enter alone never trusts.
class TTrustForm : public QDialog
{
    Q_OBJECT

public:
    /// fingerprint: the SHA-256 digest as upper-case hex pairs separated by colons.
    TTrustForm(const QString& host, quint16 port, const QString& fingerprint, QWidget* parent = nullptr);

    /// The fingerprint broken after its 16th pair, whose colon ends the first line: two lines for
    /// the 32 pairs of a SHA-256 digest.
    static QString FingerprintLines(const QString& fingerprint);

private:
    QLabel* lblQuestion;
    QLabel* lblFingerprint;
    QPushButton* btnTrust;
    QPushButton* btnCancel;
};
