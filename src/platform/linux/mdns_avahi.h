// The part of the Avahi browser that reads what the network sent, apart
// from the daemon connection so that it can be checked on its own.
#pragma once

#include <map>
#include <string>

#include <avahi-common/strlst.h>

namespace vokar::platform::mdns {

// A TXT record's strings as ResolvedService::txt: "key=value" split at the
// first "=", a key without "=" has the empty value, for a key given twice
// the first value stays. Strings Avahi cannot split are left out.
std::map<std::string, std::string> txt_properties(AvahiStringList* txt);

}  // namespace vokar::platform::mdns
