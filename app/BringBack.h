// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

/// Shows window restored and in front, together with every window that belongs to it (its dialogs
/// and message boxes, and theirs), each above its owner, so that a dialog left open when the window
/// was minimised or hidden comes back with it and the window answers again. The modal window that
/// holds the input is activated last.
/// Under Wayland a shown window that is not the active one is mapped anew, and the dialogs that
/// belong to it after it, since the compositor may keep a shown window out of sight (sway's
/// scratchpad) and cannot be asked to raise one.
void BringBack(QWidget* window);

/// Unmaps and maps again a shown dialog without ending its exec() or its modality: it stays open and
/// keeps waiting for its answer.
void MapAgain(QWidget* dialog);

/// Gives dialog, before it is shown, the stay-on-top hint of the window it belongs to: a window kept
/// above the others (the compact view) would otherwise cover its own window-modal dialog, which then
/// blocks it unseen. Called for a dialog that is not shown yet (a change of hints hides a shown one).
void KeepAboveOwner(QWidget* dialog);
