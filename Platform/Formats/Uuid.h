// Random (version 4) UUIDs, the ids of journal records.
#pragma once

#include <string>

namespace Uuid {

// 36 characters, lower case, with dashes: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string random();

} // namespace Uuid
