// The report's Markdown comes from the cloud (or from check output quoted in it); the PDF
// layout relies on the blocks' shape, so that is checked here too.
#include "fuzz_check.h"

#include "report/report_blocks.h"

#include <cstddef>
#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString markdown = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const ReportBlock& block : parseReportBlocks(markdown)) {
    if (block.kind == ReportBlock::Kind::table) {
      FUZZ_CHECK(block.columns > 0 && !block.rows.isEmpty());
      for (const QStringList& row : block.rows) FUZZ_CHECK(row.size() == block.columns);
    } else if (block.kind == ReportBlock::Kind::paragraph) {
      FUZZ_CHECK(!block.spans.isEmpty());
    }
  }
  return 0;
}
