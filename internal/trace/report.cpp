/*
 * Assembles one HTML page from a fixed head, the trace data in JSON script elements and the page's
 * own script at the end, behind the data it works on. The step or message lines and the HAR
 * entries are copied from their files as text, without parsing. The page grows in a temporary file
 * and takes the place of report.html only after it was written and closed without error.
 */
#include "internal/trace/report.h"

#include <fstream>
#include <string_view>

#include <fmt/format.h>

namespace trace {

namespace {

#include "internal/trace/report_page.inc"

namespace fs = std::filesystem;

// Copies [from, to) of `in` to `out` in pieces.
bool copyRange(std::ifstream& in, std::ofstream& out, uint64_t from, uint64_t to) {
  // An earlier copy may have left the stream in a failed state, in which seeking has no effect.
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  std::string buf(size_t{1} << 16, '\0');
  while (from < to && in) {
    // The last piece is cut to what remains: 150000 bytes are read as 65536, 65536 and 18928.
    const auto n = static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), to - from));
    in.read(buf.data(), n);
    const auto got = in.gcount();
    if (got <= 0) return false;
    out.write(buf.data(), got);
    from += static_cast<uint64_t>(got);
  }
  return from == to;
}

}  // namespace

platform::Status WriteReport(const fs::path& dir, const std::string& resultJSON, const std::string& indexJSON,
                             const std::vector<std::pair<uint64_t, uint64_t>>& entries, bool rules) {
  // In the same directory as the target, so the rename does not cross file systems.
  const fs::path tmp = dir / ".report.html.tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return platform::Fail("report.html: kann nicht geschrieben werden");
  out << kReportHead;
  out << "<script type=\"application/json\" id=\"d-result\">" << resultJSON << "</script>\n";
  out << "<script type=\"application/json\" id=\"d-index\">" << indexJSON << "</script>\n";
  // The lines are HTML-safe JSON already: no "<" stands unescaped in them.
  out << "<script type=\"application/json\" id=\"d-lines\">[";
  {
    std::ifstream in(dir / (rules ? "steps.jsonl" : "messages.jsonl"), std::ios::binary);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // The comma goes in front of every line but the first, and empty lines are skipped, because
      // either slip would make the array invalid JSON.
      out << (first ? "\n" : ",\n") << line;
      first = false;
    }
  }
  out << "]</script>\n";
  {
    std::ifstream har(dir / "trace.har", std::ios::binary);
    for (size_t i = 0; i < entries.size(); ++i) {
      out << "<script type=\"application/json\" id=\"har-" << i << "\">";
      // If trace.har cannot be opened, "null" keeps the element valid JSON. The number in the id
      // is the entry's index, from 0.
      if (!copyRange(har, out, entries[i].first, entries[i].second)) out << "null";
      out << "</script>\n";
    }
  }
  out << kReportScript;
  // Closing writes out what is still buffered, so the check after it also catches a disk that
  // filled up at the end.
  out.close();
  if (!out) return platform::Fail("report.html: kann nicht geschrieben werden");
  ReplaceWith(tmp, dir / "report.html");
  return {};
}

}  // namespace trace
