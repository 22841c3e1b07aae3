#pragma once

#include "common/clock.h"

#include <QDateTime>
#include <QString>

namespace orvane {

struct TimelineStep;

// "1h 0m 1s", "1m 1s", "59s": the largest unit present leads, the rest follow without
// leading zeros.
QString formatElapsed(Millis elapsed);

// A local time as "hh:mm:ss".
QString clockText(const QDateTime& time);

// The small line under a timeline entry: its start time and how long it took or has
// taken so far; empty when there is nothing to say.
QString timelineTimeText(const TimelineStep& step, const QDateTime& now);

}  // namespace orvane
