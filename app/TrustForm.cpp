// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrustForm.h"

#include "FormFont.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int PairsPerLine = 16;

} // namespace

TTrustForm::TTrustForm(const QString& host, quint16 port, const QString& fingerprint, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TrustForm"));
    setWindowTitle(QStringLiteral("Sorvane - New certificate"));
    setFont(FormFont());

    lblQuestion = new QLabel(
        QStringLiteral("%1:%2 shows a certificate this monitor has not trusted before. Nothing has been "
                       "sent to it yet.\n\nCompare its SHA-256 fingerprint with the one sorvaned logs at "
                       "its start (\"TLS certificate SHA-256 fingerprint\"):")
            .arg(host)
            .arg(port),
        this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setWordWrap(true);
    lblFingerprint = new QLabel(FingerprintLines(fingerprint), this);
    lblFingerprint->setObjectName(QStringLiteral("lblFingerprint"));
    lblFingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lblFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnTrust = new QPushButton(QStringLiteral("&Trust and connect"), this);
    btnTrust->setObjectName(QStringLiteral("btnTrust"));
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
    layout->addLayout(buttons);
    lblQuestion->setMinimumWidth(lblFingerprint->sizeHint().width());

    connect(btnTrust, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    btnCancel->setFocus();
}

QString TTrustForm::FingerprintLines(const QString& fingerprint)
{
    const QStringList pairs = fingerprint.split(u':');
    if (pairs.size() <= PairsPerLine)
        return fingerprint;
    return pairs.mid(0, PairsPerLine).join(u':') + QStringLiteral(":\n") + pairs.mid(PairsPerLine).join(u':');
}
