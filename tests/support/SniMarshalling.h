// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading the tray item's properties back with QtDBus, as a panel built on Qt does.

#include "StatusNotifierItem.h"

#include <QDBusArgument>
#include <QImage>
#include <QMetaType>
#include <QtEndian>

Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

inline QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.Width << pixmap.Height << pixmap.Bytes;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.Width >> pixmap.Height >> pixmap.Bytes;
    argument.endStructure();
    return argument;
}

inline QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.IconName << toolTip.Pixmaps << toolTip.Title << toolTip.Text;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.IconName >> toolTip.Pixmaps >> toolTip.Title >> toolTip.Text;
    argument.endStructure();
    return argument;
}

/// The picture's bytes (A, R, G, B per pixel) as an image; a null image when they do not fit its size.
inline QImage SniPixmapImage(const SniPixmap& pixmap)
{
    if (pixmap.Width <= 0 || pixmap.Height <= 0 ||
        pixmap.Bytes.size() != qsizetype(pixmap.Width) * pixmap.Height * 4)
        return QImage();
    QImage image(pixmap.Width, pixmap.Height, QImage::Format_ARGB32);
    const auto* from = reinterpret_cast<const uchar*>(pixmap.Bytes.constData());
    for (int y = 0; y < pixmap.Height; ++y) {
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixmap.Width; ++x, from += 4)
            to[x] = qFromBigEndian<quint32>(from);
    }
    return image;
}
