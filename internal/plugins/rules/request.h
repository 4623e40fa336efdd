#pragma once
// The form reader of post steps.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/text/regex.h"

namespace plugins::rules {

// Field name to value; of several fields with one name the last counts.
using fieldSet = std::map<std::string, std::string>;

// The fields of the first form on `page` that `selector` ("name" or
// "name=value") picks: a form with a kept field of that name (and value,
// when one is given). Nothing when no form qualifies. Never fails; the work
// grows with the page, not faster.
[[nodiscard]] std::optional<fieldSet> formFields(std::string_view page, std::string_view selector);
// The same for a page checked for searching already.
[[nodiscard]] std::optional<fieldSet> formFields(const platform::SearchText& page, std::string_view selector);

}  // namespace plugins::rules
