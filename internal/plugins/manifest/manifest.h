#pragma once
// plugin.json: the manifest records, their strict reading and validation.
// After Validate a manifest is not changed again; plugin objects share it and
// may read it from several threads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/platform/error.h"

namespace plugins::manifest {

// The links that a run returns.
struct Result {
  std::string URL;                             // "url": template; required unless Each is set
  std::string Name;                            // "name": template of the file name
  std::string Size;                            // "size": template, text with an optional unit
  int64_t MaxConns = 0;                        // "maxConns": connection limit, 0 = none given
  std::map<std::string, std::string> Headers;  // "headers": values are templates
  std::string Package;                         // "package": template
  std::string Each;                            // "each": pattern, one link per match
  std::string In;                              // "in": variable that Each searches; "" = page
};

// One step of a list. Get, Post, Match, Fail, Browser, Wait, Extract, Set and
// Result are the actions; a valid step has exactly one.
// Maps are sorted by key, so anything that walks them does so in a fixed order.
struct Step {
  std::string If;                                     // "if": "account", "!account", "var:x", "!var:x" or ""
  std::string Get;                                    // "get": address template
  std::string Post;                                   // "post": address template
  std::string Form;                                   // "form": which HTML form of the page
  std::map<std::string, std::string> Fields;          // "fields": form fields, values are templates
  std::map<std::string, nlohmann::json> JSON;         // "json": JSON body; numbers are doubles
  std::map<std::string, std::string> Headers;         // "headers": values are templates
  std::optional<bool> Follow;                         // "follow": absent means true
  std::string Match;                                  // "match": pattern, named groups become variables
  std::string In;                                     // "in": variable read; "" = page
  bool Optional = false;                              // "optional": no match is no error
  std::string Error;                                  // "error": template of the failure text
  std::string Fail;                                   // "fail": pattern that ends the run with an error
  std::string Browser;                                // "browser": pattern that asks for a browser
  std::string Wait;                                   // "wait": template of seconds
  std::map<std::string, std::string> Extract;         // "extract": variable -> JSON path
  std::map<std::string, std::string> Set;             // "set": variable -> template
  std::optional<::plugins::manifest::Result> Result;  // "result": present even when empty

  // The name of the step's one action ("get" ... "result"), or "" when it has
  // none or more than one.
  [[nodiscard]] std::string kind() const;
};

struct Rules {
  std::vector<Step> Login;    // "login": run once per account session
  std::vector<Step> Resolve;  // "resolve": run per link; must end in a result

  // The first problem of the login list, else the first of the resolve list;
  // success if there is none.
  [[nodiscard]] platform::Status validate() const;
};

struct Manifest {
  std::string Schema;                               // "$schema": not read
  std::string ID;                                   // "id"
  std::string Name;                                 // "name"
  std::string Version;                              // "version"
  std::string Author;                               // "author"
  std::map<std::string, std::string> Description;   // "description": not read
  std::string Homepage;                             // "homepage": not read
  std::string Type;                                 // "type": "rules" or "process"
  std::vector<std::string> Domains;                 // "domains": normalised by Validate
  std::string URLPattern;                           // "urlPattern": pattern of handled links
  std::string Accounts;                             // "accounts": "", "login" or "apikey"
  std::string MinApp;                               // "minApp": not read
  std::optional<::plugins::manifest::Rules> Rules;  // "rules": absent differs from {}
  // "run": command line by platform key, walked in key order so that
  // problems and checks come out the same on every run.
  std::map<std::string, std::vector<std::string>> Run;

  // Checks every rule and normalises Domains in place (a leading "www."
  // dropped, lower case). Fails with all problems found, joined by "; ".
  [[nodiscard]] platform::Status Validate();
  // The first domain: the service an account is looked up under. "" if there
  // is none (validated manifests always have one).
  [[nodiscard]] std::string Service() const;
};

// Manifests are a few KiB; anything beyond this is refused unread.
inline constexpr size_t kMaxManifestSize = size_t{64} << 20;

struct ParsedManifest {
  std::optional<Manifest> manifest;  // absent on a reading error
  platform::Status status;           // the reading error, else the result of Validate
};

// Reads plugin.json strictly (unknown keys are errors; only the first JSON
// value counts) and validates it. A reading error gives no manifest and
// "plugin.json: <decoder's text>"; otherwise the manifest comes with the
// result of its Validate.
[[nodiscard]] ParsedManifest ParseManifest(std::string_view data);

}  // namespace plugins::manifest
