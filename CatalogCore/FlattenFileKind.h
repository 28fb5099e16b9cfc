// The kind of a file in a flattened listing; ordered by its raw value.
#pragma once

enum class FlattenFileKind { video = 0, audio = 1, stills = 2, proxies = 3, other = 4 };
