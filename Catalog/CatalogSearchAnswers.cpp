// Writes the recorded search answers that CatalogSearchAnswersTest compares with: every
// query of the sample mix run on the sample catalog, in the answer form of
// CatalogSearchSample. Run it from a revision whose search is known good:
//
//   CatalogSearchAnswers > Catalog/testdata/search-answers.txt

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogSearchSample.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstdio>
#include <future>

int main()
{
    TemporaryDirectory folder;
    CatalogDatabase catalog(folder.path());
    // Off the main thread, as the programs search.
    const std::string answers = std::async(std::launch::async, [&] {
        CatalogSearchSample::build(catalog, CatalogSearchSample::recordedRows);
        std::string text;
        for (const CatalogSearchSample::Query& query : CatalogSearchSample::queries()) {
            text += CatalogSearchSample::answerText(query, CatalogSearchSample::run(catalog, query));
        }
        return text;
    }).get();
    std::fwrite(answers.data(), 1, answers.size(), stdout);
    return 0;
}
