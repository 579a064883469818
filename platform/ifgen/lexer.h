// Splits a definition's text into words, numbers, strings and punctuation, and
// keeps the doc comments ("///") for the declaration that follows them.
#pragma once

#include <string>

#include "definition.h"

namespace ifgen {

enum class TokenKind { End, Word, Number, String, Punct, Arrow, Bad };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // a word, a number as written, a string's decoded text, a punct
    std::string doc;   // the "///" lines just before it, joined by '\n'
    Location where;
};

class Lexer {
  public:
    explicit Lexer(const std::string& text) : mText(text) {}
    // The next token; Bad with a message in `text` for a character or string that
    // is not valid.
    Token next();

  private:
    void skipSpaceAndComments(std::string* doc);
    Token lexString(Token token);
    char peek(size_t ahead = 0) const {
        return mPos + ahead < mText.size() ? mText[mPos + ahead] : '\0';
    }
    void advance();

    const std::string& mText;
    size_t mPos = 0;
    Location mWhere;
};

}  // namespace ifgen
