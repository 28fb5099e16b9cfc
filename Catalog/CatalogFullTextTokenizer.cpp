/*
 * Splits text into terms through FTS5's unicode61 tokenizer, which the constructor looks up and
 * creates once for the object's lifetime. Query and document text take the same path through
 * tokens() and differ only in their flags. Without a tokenizer, both give an empty list.
 */
#include "Catalog/CatalogFullTextTokenizer.h"

#include "Catalog/CatalogFullTextApi.h"

#include <sqlite3.h>

#include <memory>

namespace {

int collectToken(void* context, int, const char* token, int length, int, int)
{
    // Copied by length, because FTS5 lends the bytes only for the duration of this call.
    static_cast<std::vector<std::string>*>(context)->emplace_back(token, static_cast<size_t>(length));
    return SQLITE_OK;
}

} // namespace

CatalogFullTextTokenizer::CatalogFullTextTokenizer(sqlite3* connection)
    : api_(std::make_unique<fts5_tokenizer>())
{
    fts5_api* api = CatalogFullTextApi::of(connection);
    void* context = nullptr;
    if (!api || api->xFindTokenizer(api, "unicode61", &context, api_.get()) != SQLITE_OK
        || api_->xCreate(context, nullptr, 0, &tokenizer_) != SQLITE_OK) {
        // Null keeps the destructor from deleting a tokenizer that was never created.
        tokenizer_ = nullptr;
    }
}

CatalogFullTextTokenizer::~CatalogFullTextTokenizer()
{
    if (tokenizer_) {
        api_->xDelete(tokenizer_);
    }
}

std::vector<std::string> CatalogFullTextTokenizer::queryTokens(std::string_view text) const
{
    return tokens(text, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX);
}

std::vector<std::string> CatalogFullTextTokenizer::documentTokens(std::string_view text) const
{
    return tokens(text, FTS5_TOKENIZE_DOCUMENT);
}

std::vector<std::string> CatalogFullTextTokenizer::tokens(std::string_view text, int flags) const
{
    std::vector<std::string> found;
    if (tokenizer_) {
        api_->xTokenize(tokenizer_, &found, flags, text.data(), static_cast<int>(text.size()), collectToken);
    }
    return found;
}
