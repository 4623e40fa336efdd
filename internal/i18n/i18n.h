#pragma once
// The interface language of the process and the two ways to speak it: T picks
// between a German and an English text, Tr turns a finished German error text
// into English phrase by phrase. None of these operations fails.

#include <functional>
#include <string>
#include <string_view>

namespace i18n {

// Stores "en" when `lang` is exactly "en", "de" for every other value.
// Safe to call while other threads use Lang, T or Tr.
void Set(std::string_view lang);

// The current language code: "de" (the initial value) or "en".
[[nodiscard]] std::string Lang();

// `en` when the current language is "en", otherwise `de`.
[[nodiscard]] std::string T(std::string_view de, std::string_view en);

// With language "en": `msg` with every German phrase of the catalogue replaced
// by its English text, longer phrases first. Otherwise, or for an empty
// message, `msg` unchanged.
[[nodiscard]] std::string Tr(std::string_view msg);

// The user's interface language. On Windows from the user interface
// language (see FromLangID), "de" when the system cannot tell. Elsewhere from
// the environment: the first non-empty of LC_ALL, LC_MESSAGES, LANG; its
// language part (before '_', '.' or '@') "de" gives "de", unset, empty, "C" or
// "POSIX" give "de", anything else "en".
[[nodiscard]] std::string Detect();

// A Windows language identifier as a language code: German in any of its
// regional variants (primary language 7, the low ten bits) gives "de", every
// other language "en".
[[nodiscard]] std::string FromLangID(unsigned langID);

#ifndef _WIN32
// Detect with `getenv` in place of the process environment; it returns null
// for an unset variable.
using EnvLookup = std::function<const char*(const char* name)>;
[[nodiscard]] std::string DetectFrom(const EnvLookup& getenv);
#endif

}  // namespace i18n
