#include "Catalog/CatalogSearchSample.h"

#include "Catalog/CatalogTestSupport.h"
#include "Platform/Files/Files.h"

#include <gtest/gtest.h>

namespace {

using CatalogTestSupport::offMain;
using CatalogTestSupport::TestCatalog;

// The recorded answers, split per query: each starts at its "? " line.
std::vector<std::string> recordedAnswers()
{
    std::string text;
    EXPECT_TRUE(Files::readAll(CATALOG_SEARCH_ANSWERS, text)) << CATALOG_SEARCH_ANSWERS;
    std::vector<std::string> answers;
    for (size_t start = 0; start < text.size();) {
        size_t next = text.find("\n? ", start);
        next = next == std::string::npos ? text.size() : next + 1;
        answers.push_back(text.substr(start, next - start));
        start = next;
    }
    return answers;
}

// Every query of the sample mix finds the same rows in the same order as the search
// whose answers were recorded, on the same generated catalog. The mix is run in four
// parts (every fourth query), each a case on a catalog of its own, so that each fits a
// test's time on a busy machine with a sanitizer build.
constexpr size_t parts = 4;
class CatalogSearchAnswers : public ::testing::TestWithParam<size_t> {};

TEST_P(CatalogSearchAnswers, EveryQueryOfTheMixGivesTheRecordedRows)
{
    TestCatalog test;
    const std::vector<CatalogSearchSample::Query> queries = CatalogSearchSample::queries();
    ASSERT_GE(queries.size(), 200u);
    const std::vector<std::string> recorded = recordedAnswers();
    ASSERT_EQ(recorded.size(), queries.size());
    offMain([&] {
        CatalogSearchSample::build(test.catalog, CatalogSearchSample::recordedRows);
        for (size_t i = GetParam(); i < queries.size(); i += parts) {
            EXPECT_EQ(CatalogSearchSample::answerText(queries[i], CatalogSearchSample::run(test.catalog, queries[i])),
                recorded[i]);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(FourParts, CatalogSearchAnswers, ::testing::Range<size_t>(0, parts));

} // namespace
