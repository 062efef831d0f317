// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

/// The About dialog `AboutForm`: product name, version and credits. Its only button holds the focus,
/// so Enter or Space closes it; Escape does not. The window's close button closes it too.
class TAboutForm : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);

    void btnCloseClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label5;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QPushButton* btnClose;
};
