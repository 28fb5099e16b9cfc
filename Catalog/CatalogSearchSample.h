// A generated catalog that looks like a post-production shop's drives (projects, shoot
// days, camera cards, clips of several camera makers, sound, documents, a few accented
// and decomposed names), and a fixed mix of queries over it. The search tests compare
// every query's answer with answers recorded earlier; the catalog benchmark runs the
// same mix on a larger catalog. Everything is made from a fixed seed, so a given size
// always gives the same rows in the same order.
#pragma once

#include "Catalog/FileRow.h"
#include "Catalog/SearchScopeFilter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CatalogDatabase;

namespace CatalogSearchSample {

struct Query {
    std::string text;
    int64_t limit = 100;
    std::optional<std::string> driveId; // passed as the one-element drive set
    SearchScopeFilter scope = SearchScopeFilter::all;
};

// The size of the catalog whose answers the tests keep in
// Catalog/testdata/search-answers.txt (written by the CatalogSearchAnswers program).
inline constexpr int64_t recordedRows = 30000;

// Records the sample drives and about `rows` file and folder rows across them, through
// the catalog's own bulk import; returns the number of file rows written.
int64_t build(CatalogDatabase& catalog, int64_t rows);

// The names of the sample catalog's drives and files, as a locate database would see
// them: one absolute path per row ("/<drive name>/<relative path>").
std::vector<std::string> absolutePaths(CatalogDatabase& catalog);

// The fixed query mix (at least 200), the same for every size.
std::vector<Query> queries();

// Runs one query the way the MCP tool and the main application do.
std::vector<FileRow> run(CatalogDatabase& catalog, const Query& query);

// One line describing the query, then one line per row ("<drive id>|<relative path>"):
// the form of the recorded answers.
std::string describe(const Query& query);
std::string answerText(const Query& query, const std::vector<FileRow>& rows);

} // namespace CatalogSearchSample
