#pragma once

#include "engine/validation_event.h"

#include <QByteArray>

namespace orvane::cli {

// One JSON object per event: absent optional fields are left out.
QByteArray eventJsonLine(const ValidationEvent& event);

// The line a person reads: the message, or a short summary of live GPU readings.
QByteArray eventTextLine(const ValidationEvent& event);

}  // namespace orvane::cli
