// A generated catalog of feature and series shoots (dated day folders, camera cards of
// ARRI, RED, Blackmagic and DJI cameras, sound takes named by person, proxies, reports)
// and the queries people type when they look for one clip in it, drawn from its own
// names. Made from a fixed seed: a given size always gives the same rows and queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CatalogDatabase;

namespace ShootCatalog {

// Records the drives and about `rows` file and folder rows through the catalog's own
// bulk import; returns the number of rows written.
int64_t build(CatalogDatabase& catalog, int64_t rows);

// At least `count` distinct queries from the catalog's names: whole names, names
// without extension, the parts between separators, dates, day folders, fragments
// across a separator, and the same typed in small letters or with spaces.
std::vector<std::string> queries(CatalogDatabase& catalog, size_t count);

} // namespace ShootCatalog
