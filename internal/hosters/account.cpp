/*
 * Turns an account into JSON: ToJSON sets up a writer, lets WriteJSON fill in the object and
 * returns the finished text.
 */
#include "internal/hosters/account.h"

namespace hosters {

void WriteJSON(platform::JSONWriter& w, const Account& account) {
  w.BeginObject();
  w.Key("id").String(account.ID);
  w.Key("service").String(account.Service);
  if (!account.User.empty()) w.Key("user").String(account.User);
  if (!account.Pass.empty()) w.Key("pass").String(account.Pass);
  if (!account.APIKey.empty()) w.Key("apiKey").String(account.APIKey);
  // Written even when false, unlike the optional texts above.
  w.Key("enabled").Bool(account.Enabled);
  w.EndObject();
}

std::string ToJSON(const Account& account) {
  platform::JSONWriter w;
  WriteJSON(w, account);
  return w.Finish().value();
}

}  // namespace hosters
