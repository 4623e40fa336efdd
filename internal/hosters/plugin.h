#pragma once
// The interface both plugin kinds implement.

#include <string>
#include <string_view>
#include <vector>

#include "internal/hosters/client.h"
#include "internal/hosters/link.h"
#include "internal/platform/context.h"
#include "internal/platform/error.h"
#include "internal/platform/net/url.h"

namespace hosters {

class Plugin {
 public:
  virtual ~Plugin() = default;

  // Whether this plugin handles the parsed link.
  [[nodiscard]] virtual bool Match(const platform::URL& link) const = 0;
  // The display name: the manifest's name.
  [[nodiscard]] virtual std::string Name() const = 0;
  // Turns `link` into at least one download link, within ctx's deadline.
  // Fails with a German error text, or with ErrNeedBrowser itself (never
  // wrapped) when the hoster wants a captcha or a wait only a browser can do.
  // May be called from several threads at once.
  [[nodiscard]] virtual platform::Result<std::vector<Link>> Resolve(const platform::Context& ctx, const Client& client,
                                                                    std::string_view link) = 0;
};

}  // namespace hosters
