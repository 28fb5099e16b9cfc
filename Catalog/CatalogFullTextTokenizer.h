// The full-text index's own tokenizer, reached through a catalog connection: a search
// can then tell whether a row's indexed text holds a term the way the index would,
// without asking the index for every row that holds it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct Fts5Tokenizer;
struct fts5_tokenizer;

class CatalogFullTextTokenizer {
public:
    // The tokenizer files_fts was made with (unicode61 with its default options).
    explicit CatalogFullTextTokenizer(sqlite3* connection);
    ~CatalogFullTextTokenizer();
    CatalogFullTextTokenizer(const CatalogFullTextTokenizer&) = delete;
    CatalogFullTextTokenizer& operator=(const CatalogFullTextTokenizer&) = delete;

    // False when the connection offers no such tokenizer; tokens() then finds none.
    bool usable() const { return tokenizer_ != nullptr; }

    // The terms a query word becomes, or those the index keeps for a document text.
    std::vector<std::string> queryTokens(std::string_view text) const;
    std::vector<std::string> documentTokens(std::string_view text) const;

private:
    std::vector<std::string> tokens(std::string_view text, int flags) const;

    std::unique_ptr<fts5_tokenizer> api_;
    Fts5Tokenizer* tokenizer_ = nullptr;
};
