#include "TrayIcon.h"

#include <TrayIconPainter.h>

#include <QIcon>
#include <QPixmap>

TTrayIcon::TTrayIcon(QObject* parent)
    : QObject(parent)
    , FTray(new QSystemTrayIcon(this))
{
    connect(FTray, &QSystemTrayIcon::activated, this, &TTrayIcon::trayActivated);
}

void TTrayIcon::SetActive(bool active)
{
    FActive = active;
    UpdateVisibility();
}

void TTrayIcon::SetIcon(const QImage& image)
{
    if (image == FImage)
        return;            // most refreshes draw the icon they drew before: spare the desktop
    FImage = image.copy(); // the caller reuses its buffer
    FTray->setIcon(FImage.isNull() ? QIcon() : QIcon(QPixmap::fromImage(FImage)));
    UpdateVisibility();
}

void TTrayIcon::SetHint(const std::string& hint)
{
    const QString shown = QString::fromStdString(TrayTooltipText(hint));
    if (shown != FTray->toolTip())
        FTray->setToolTip(shown);
}

void TTrayIcon::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::DoubleClick:
        emit Click();
        break;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void TTrayIcon::UpdateVisibility()
{
    FTray->setVisible(FActive && !FImage.isNull());
}
