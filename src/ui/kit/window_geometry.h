#pragma once

#include <QRect>
#include <QSize>

namespace orvane {

// Where a frameless window may stand on a screen whose free area (the screen less panels and
// docks) is `available`. Pure, so the rules are testable without a screen of the right size.
// An empty `available` (no screen known) leaves everything as asked.

// `wanted`, made no larger than the free area.
QSize fitWindowSize(QSize wanted, QRect available);
// `frame` moved as little as needed to lie inside the free area. When it cannot fit, its
// top-left corner stays inside: the header, the window's only drag handle, is reachable.
QRect keepOnScreen(QRect frame, QRect available);
// `size` centred in the free area, then kept on it.
QRect centreOnScreen(QSize size, QRect available);

}  // namespace orvane
