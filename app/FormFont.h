// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

/// The font of the program's windows: Liberation Sans, whose letters are as wide as those of the
/// dialog font the window layouts are drawn for, at 8 points of 96 pixels per inch (11 pixels).
/// The size is in pixels, as every position in the layouts is: a screen of another resolution
/// changes neither. A desktop without the family gets its nearest sans-serif face.
QFont FormFont();
