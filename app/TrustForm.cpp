// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrustForm.h"

#include "FormFont.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A full line is 16 pairs of two digits with their colons, 48 characters.
constexpr int PairsPerLine = 16;

} // namespace

TTrustForm::TTrustForm(const QString& host, quint16 port, const QString& fingerprint, QWidget* parent,
                       const QString& pinned)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TrustForm"));
    // Whether a pin was passed decides the title, the question and the extra labels below.
    const bool changed = !pinned.isEmpty();
    setWindowTitle(changed ? QStringLiteral("Sorvane - Changed certificate")
                           : QStringLiteral("Sorvane - New certificate"));
    setFont(FormFont());

    const QString question =
        changed
            ? QStringLiteral("The certificate of %1:%2 has changed since it was trusted. Nothing has been "
                             "sent to it yet.\n\nTrust the new one only if the server was given a new "
                             "certificate: compare its SHA-256 fingerprint with the one sorvaned logs at "
                             "its start (\"TLS certificate SHA-256 fingerprint\"). If they differ, "
                             "someone may be in between.\n\nNow:")
            : QStringLiteral("%1:%2 shows a certificate this monitor has not trusted before. Nothing has "
                             "been sent to it yet.\n\nCompare its SHA-256 fingerprint with the one "
                             "sorvaned logs at its start (\"TLS certificate SHA-256 fingerprint\"):");
    // Each arg() fills the lowest numbered marker left, so the host must come before the port:
    // "nas" and 8443 give "nas:8443".
    lblQuestion = new QLabel(question.arg(host).arg(port), this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setWordWrap(true);
    lblFingerprint = new QLabel(FingerprintLines(fingerprint), this);
    lblFingerprint->setObjectName(QStringLiteral("lblFingerprint"));
    // In a fixed-width font the pairs stand in columns, so two fingerprints can be compared place
    // by place.
    lblFingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lblFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnTrust = new QPushButton(QStringLiteral("&Trust and connect"), this);
    btnTrust->setObjectName(QStringLiteral("btnTrust"));
    // In a dialog an auto-default button becomes the default one when it gets the focus. Turned
    // off here, so that tabbing to this button does not take that role from Cancel.
    btnTrust->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnTrust);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblQuestion);
    layout->addWidget(lblFingerprint);
    if (changed) {
        auto* lblWas = new QLabel(QStringLiteral("Pinned until now:"), this);
        lblWas->setObjectName(QStringLiteral("lblWas"));
        lblPinned = new QLabel(FingerprintLines(pinned), this);
        lblPinned->setObjectName(QStringLiteral("lblPinned"));
        // The same font as above, to line the old pairs up under the new ones.
        lblPinned->setFont(lblFingerprint->font());
        lblPinned->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(lblWas);
        layout->addWidget(lblPinned);
    }
    layout->addLayout(buttons);
    // A wrapped label has no fixed width of its own, so it is made at least as wide as a
    // fingerprint line. The size hint depends on the text and font set above, so this has to
    // follow them.
    lblQuestion->setMinimumWidth(lblFingerprint->sizeHint().width());

    // The dialog only reports the choice through its result; pinning and connecting are left to
    // the caller.
    connect(btnTrust, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // With the focus here as well, the space bar also cancels until the user moves to the other
    // button.
    btnCancel->setFocus();
}

QString TTrustForm::FingerprintLines(const QString& fingerprint)
{
    const QStringList pairs = fingerprint.split(u':');
    // Up to 16 pairs come back unchanged, as does an empty text, which splits into one empty
    // piece.
    if (pairs.size() <= PairsPerLine)
        return fingerprint;
    // There is one break at most: 20 pairs become lines of 16 and 4, and 40 pairs lines of 16 and
    // 24. The colon stays before the line feed, so taking the line feed out restores the original
    // text.
    return pairs.mid(0, PairsPerLine).join(u':') + QStringLiteral(":\n") + pairs.mid(PairsPerLine).join(u':');
}
