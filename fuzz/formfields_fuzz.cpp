// Feeds hostile pages to the form reader of post steps. The input is a
// selector line followed by the page. Checks what a picked form promises
// and that reading is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/plugins/rules/request.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view selector = nl == std::string_view::npos ? std::string_view("op") : in.substr(0, nl);
  const std::string_view page = nl == std::string_view::npos ? in : in.substr(nl + 1);

  const auto fields = plugins::rules::formFields(page, selector);
  check(fields == plugins::rules::formFields(page, selector));
  if (!fields) return 0;
  // A picked form holds the picking field, and only named fields.
  const std::string_view name = selector.substr(0, selector.find('='));
  check(fields->contains(std::string(name)));
  for (const auto& [k, v] : *fields) check(!k.empty() && k.size() <= page.size() && v.size() <= page.size());
  // The selector's name alone picks this form or one before it.
  const auto byName = plugins::rules::formFields(page, name);
  check(byName.has_value());
  return 0;
}
