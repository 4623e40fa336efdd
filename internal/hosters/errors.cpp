/*
 * Defines the one ErrNeedBrowser object that other errors are compared with by identity.
 */
#include "internal/hosters/errors.h"

namespace hosters {

const platform::Error ErrNeedBrowser(
    "Gratis-Download braucht Captcha oder Wartezeit, im Browser-Assistenten lösen oder ein "
    "Debrid-/Premium-Konto eintragen");

}  // namespace hosters
