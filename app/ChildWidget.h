// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLatin1String>
#include <QRect>
#include <QWidget>

/// A new child widget of parent, found by name (its objectName) and placed at rect.
template <typename T> T* MakeChild(QWidget* parent, const char* name, QRect rect)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(rect);
    return widget;
}
