#pragma once

#include <QFont>

/// The font of the program's windows: the desktop's standard family at 8 points, the size the
/// window layouts are drawn for.
QFont FormFont();
