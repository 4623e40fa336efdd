/*
 * Tests the language switch, the phrase replacement of Tr and the catalogue tables it works from.
 * The LangTest cases drive Set, Lang, T and Tr through the shared language flag. The Catalogue
 * tests need no language: they check what Tr relies on when it runs through the keys once, such as
 * unique non-empty keys, English texts free of German keys, and longer keys first.
 */
#include "internal/i18n/i18n.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "internal/i18n/catalogue.h"

namespace i18n {
namespace {

// The language is process-wide; every test leaves it at the initial "de".
class LangTest : public ::testing::Test {
 protected:
  void TearDown() override { Set("de"); }
};

TEST_F(LangTest, SetNormalises) {
  EXPECT_EQ(Lang(), "de");
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"en", "en"}, {"fr", "de"}, {"EN", "de"}, {"", "de"}, {"en ", "de"}, {"eng", "de"}, {"de", "de"},
  };
  for (const auto& c : cases) {
    Set("en");  // so that a wrong "de" is not mistaken for an unchanged state
    Set(c.in);
    EXPECT_EQ(Lang(), c.want) << '"' << c.in << '"';
    // T reads the same flag as Lang, so both must agree after each Set. The std::string makes ==
    // compare the text; two const char pointers would compare addresses.
    EXPECT_EQ(T("deutsch", "english"), std::string(c.want) == "en" ? "english" : "deutsch") << c.in;
  }
}

TEST_F(LangTest, TrEnglish) {
  Set("en");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Schritt 3: Muster nicht gefunden", "Step 3: pattern not found"},
      {"Anmeldung: Schritt 2: Muster nicht gefunden", "Login: Step 2: pattern not found"},
      // longer key first; the shorter key inside it must not match afterwards
      {"zu viele Schritte", "too many steps"},
      {"Server nicht erreichbar (Verbindung abgelehnt)", "Server unreachable (connection refused)"},
      {"kein Download-Link erhalten", "no download link received"},
      {"kein Download-Link", "no download link"},
      {"Plugin braucht Kestrix 1.6 oder neuer", "Plugin requires Kestrix 1.6 or newer"},
      {"Datei offline (404)", "File offline (404)"},
      // phrases inside foreign text; uncovered words stay German
      {"rules.resolve braucht einen result-Schritt", "rules.resolve braucht einen result-Step"},
      {"Plugin läuft nicht auf windows-amd64", "Plugin does not run on windows-amd64"},
      {"Programm plugin.exe fehlt im Plugin", "Programm plugin.exe is missing from the plugin"},
      {"Schritt 2: Schritt 5: abgelehnt", "Step 2: Step 5: refused"},
      {"SchrittSchritt", "StepStep"},
      // occurrences are taken left to right without overlap
      {"a von von b", "a of von b"},
      {"Teil 1 von 3 – weiter über Spiegel bei x (davor y)",
       "Teil 1 of 3 – continuing via mirror at x (before that y)"},
      {"no German here \xff\xfe", "no German here \xff\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tr(c.in), c.want) << c.in;
}

TEST_F(LangTest, TrGermanIsIdentity) {
  const std::string inputs[] = {
      "", "Schritt 3: Muster nicht gefunden", "zu viele Schritte",
      std::string("Datei offline\0 von \xff", 20),  // NUL and an invalid byte
  };
  // The fourth input has 13 + 1 + 5 + 1 = 20 bytes. Its length is given because a plain literal
  // would end at the NUL; comparing std::string objects covers the bytes after it too.
  for (const auto& in : inputs) EXPECT_EQ(Tr(in), in);
}

TEST_F(LangTest, EveryKeyAloneGivesItsValue) {
  // Fails when a shorter key is replaced before a longer one containing it, or
  // when a value is matched again by a later key.
  Set("en");
  const auto german = catalogue::German();
  const auto english = catalogue::English();
  for (size_t i = 0; i < german.size(); ++i) {
    EXPECT_EQ(Tr(german[i]), english[i]) << "row " << i;
    // The brackets show that exactly the key is replaced, including a space at its start or end.
    EXPECT_EQ(Tr("<" + std::string(german[i]) + ">"), "<" + std::string(english[i]) + ">") << "row " << i;
  }
}

TEST(Catalogue, Invariants) {
  const auto german = catalogue::German();
  const auto english = catalogue::English();
  // A new row needs a new number here. Tr keeps row numbers in a uint8_t, so more than 256 rows
  // would not fit there.
  ASSERT_EQ(german.size(), 143u);
  ASSERT_EQ(english.size(), german.size());
  std::set<std::string_view> keys;
  for (size_t i = 0; i < german.size(); ++i) {
    EXPECT_FALSE(german[i].empty()) << "row " << i;
    EXPECT_FALSE(english[i].empty()) << "row " << i;
    EXPECT_TRUE(keys.insert(german[i]).second) << "duplicate key " << german[i];
  }
  // Tr hands the result of one key on to the next, so an English text holding a German key could
  // be translated a second time.
  for (const auto value : english)
    for (const auto key : german)
      EXPECT_EQ(value.find(key), std::string_view::npos) << '"' << value << "\" holds \"" << key << '"';
}

TEST(Catalogue, ValuesKeepTheShapeOfTheirKeys) {
  const auto german = catalogue::German();
  const auto english = catalogue::English();
  const auto count = [](std::string_view s, std::string_view part) {
    size_t n = 0;
    // Continues after each hit, so hits do not overlap. An empty `part` would be found at the same
    // place forever.
    for (size_t p = s.find(part); p != std::string_view::npos; p = s.find(part, p + part.size())) ++n;
    return n;
  };
  for (size_t i = 0; i < german.size(); ++i) {
    const std::string_view de = german[i], en = english[i];
    EXPECT_EQ(de.front() == ' ', en.front() == ' ') << de;
    EXPECT_EQ(de.back() == ' ', en.back() == ' ') << de;
    EXPECT_EQ(de.back() == '.', en.back() == '.') << de;
    EXPECT_EQ(de.back() == '?', en.back() == '?') << de;
    // A phrase with a lone ")" gives 0 - 1, which wraps around in size_t, but on both sides alike,
    // so the comparison still holds.
    EXPECT_EQ(count(de, "(") - count(de, ")"), count(en, "(") - count(en, ")")) << de;
    for (const char* name : {"Kestrix", "Kestrix.exe", ".kxp", "7-Zip", "yt-dlp.exe", "plugin.json"})
      EXPECT_EQ(count(de, name), count(en, name)) << name << " in " << de;
  }
}

TEST(Catalogue, LongestFirstIsAPermutationByLength) {
  const auto german = catalogue::German();
  const auto order = catalogue::LongestFirst();
  ASSERT_EQ(order.size(), german.size());
  std::set<int> seen(order.begin(), order.end());
  EXPECT_EQ(seen.size(), german.size());
  // Keys of equal length may come in any order, since two different ones cannot contain each
  // other.
  for (size_t i = 1; i < order.size(); ++i) EXPECT_GE(german[order[i - 1]].size(), german[order[i]].size()) << i;
}

}  // namespace
}  // namespace i18n
