// Feeds arbitrary bytes to the string writer, whose literal must be one JSON
// value already in wire form, and to the message line decoder. Whatever decodes must
// encode again, and what is written must read back as the same message and
// be written the same way; the members are then decoded as the records the
// host reads from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/json/json_read.h"
#include "internal/platform/json/json_write.h"
#include "internal/plugins/process/protocol.h"

namespace {

using namespace plugins::process;

void check(bool ok) {
  if (!ok) std::abort();
}

// A record that decodes writes a text that decodes to the same record.
template <class T>
void roundTrip(std::string_view json) {
  T v{};
  if (!Decode(json, v)) return;
  T back{};
  check(Decode(Encode(v), back).has_value());
  check(back == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  bool canonical = false;
  check(platform::json::CheckJSON(platform::JSONQuote(line), &canonical).has_value() && canonical);

  const auto m = DecodeLine(line);
  if (!m) return 0;
  const auto written = EncodeLine(*m);
  check(written.has_value());
  check(written->ends_with('\n') && written->find('\n') == written->size() - 1);
  const auto back = DecodeLine(*written);
  check(back.has_value());
  check(back->Method == m->Method && back->Error == m->Error);
  check(back->ID.empty() == m->ID.empty() && back->Params.empty() == m->Params.empty() &&
        back->Result.empty() == m->Result.empty());
  const auto again = EncodeLine(*back);
  check(again.has_value() && *again == *written);

  roundTrip<HTTPParams>(m->Params);
  roundTrip<LogParams>(m->Params);
  roundTrip<HelloResult>(m->Result);
  roundTrip<ResolveResult>(m->Result);
  roundTrip<HTTPResult>(m->Result);
  roundTrip<ResolveParams>(m->Params);
  return 0;
}
