#include "workflow/page_data.h"

#include <utility>

namespace orvane {

QList<TimelineStep> initialTimelineSteps() {
  QList<TimelineStep> steps;
  for (const auto& [id, name] : {std::pair{"Step1", "Pre-flight Health Check"},
                                 std::pair{"Step2", "AI Workloads & Components"}, std::pair{"Step3", "Stress Testing"}}) {
    TimelineStep step;
    step.id = QString::fromLatin1(id);
    step.name = QString::fromLatin1(name);
    steps.append(step);
  }
  return steps;
}

}  // namespace orvane
