#pragma once

#include <QStringList>

namespace orvane::cli {

// orvane-cli run: the whole headless campaign, from the hosts file to the completion event.
// Exit status: 0 when the run passed, 1 when it failed, an operation failed or no completion
// arrived, 2 for a usage error or a raised error, 130 when SIGINT or SIGTERM stopped it;
// --rerun-suspects RUN: 3 when no recorded run matches RUN, 4 when RUN is ambiguous, 2 when
// the run has no suspect or no passing partner.
int runCampaignCommand(const QStringList& arguments);

}  // namespace orvane::cli
