// The definition language's words: see docs/interface-definitions.md.
#include "lexer.h"

namespace ifgen {

namespace {

// ASCII only: any other byte, including UTF-8 bytes, is neither a word start nor a word part.
bool isWordStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isWordPart(char c) {
    return isWordStart(c) || isDigit(c);
}

}  // namespace

// Line and column follow each consumed byte, and a newline moves to column 1 of the next line.
// Columns count bytes, so a multi-byte character advances the column by its byte count.
void Lexer::advance() {
    if (mText[mPos] == '\n') {
        mWhere.line++;
        mWhere.column = 1;
    } else {
        mWhere.column++;
    }
    mPos++;
}

void Lexer::skipSpaceAndComments(std::string* doc) {
    while (mPos < mText.size()) {
        const char c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            advance();
            continue;
        }
        if (c != '/' || peek(1) != '/')
            return;
        // Exactly three slashes make a doc comment; "//" and four or more slashes make a plain
        // one. For example, "//// x" clears any doc collected so far.
        const bool isDoc = peek(2) == '/' && peek(3) != '/';
        // Points just past the slashes; the loop below then moves mPos to the end of the line.
        size_t start = mPos + (isDoc ? 3 : 2);
        while (mPos < mText.size() && peek() != '\n')
            advance();
        if (!isDoc) {
            doc->clear();  // a plain comment between a doc comment and its item ends it
            continue;
        }
        // Drops one leading space, so "/// text" contributes "text".
        if (start < mPos && mText[start] == ' ')
            start++;
        if (!doc->empty())
            doc->push_back('\n');
        // Consecutive doc lines build up in doc, so several "///" lines before one item are joined
        // into its doc.
        doc->append(mText, start, mPos - start);
    }
}

Token Lexer::lexString(Token token) {
    token.kind = TokenKind::String;
    advance();  // the opening quote
    while (mPos < mText.size() && peek() != '"' && peek() != '\n') {
        char c = peek();
        if (c == '\\') {
            advance();
            c = peek();
            if (c != '"' && c != '\\') {
                token.kind = TokenKind::Bad;
                token.text = "a string may escape only \\\" and \\\\";
                return token;
            }
        }
        token.text.push_back(c);
        advance();
    }
    // Reached on a newline or at the end of the text without a closing quote.
    if (peek() != '"') {
        token.kind = TokenKind::Bad;
        token.text = "a string ends on its line with '\"'";
        return token;
    }
    advance();
    return token;
}

Token Lexer::next() {
    Token token;
    skipSpaceAndComments(&token.doc);
    token.where = mWhere;
    if (mPos >= mText.size())
        return token;
    const char c = peek();
    if (isWordStart(c)) {
        token.kind = TokenKind::Word;
        while (isWordPart(peek())) {
            token.text.push_back(peek());
            advance();
        }
        return token;
    }
    // A '-' starts a number only when a digit follows, so "->" still lexes as an arrow.
    if (isDigit(c) || (c == '-' && isDigit(peek(1)))) {
        token.kind = TokenKind::Number;
        token.text.push_back(c);
        advance();
        // Takes letters, digits and dots greedily, and a sign only right after e or E, so "1e-5",
        // "1.5" and "0x1F" are each one token. Whether the number is valid is left to the parser.
        while (isWordPart(peek()) || peek() == '.' ||
               ((peek() == '-' || peek() == '+') &&
                (token.text.back() == 'e' || token.text.back() == 'E'))) {
            token.text.push_back(peek());
            advance();
        }
        return token;
    }
    if (c == '"')
        return lexString(token);
    if (c == '-' && peek(1) == '>') {
        token.kind = TokenKind::Arrow;
        token.text = "->";
        advance();
        advance();
        return token;
    }
    static const std::string kPunct = "{}()<>;,=?.";
    if (kPunct.find(c) != std::string::npos) {
        token.kind = TokenKind::Punct;
        token.text = std::string(1, c);
        advance();
        return token;
    }
    token.kind = TokenKind::Bad;
    token.text = "unexpected character";
    // Only a printable ASCII character is quoted in the message; any other byte is left out of it.
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
        token.text += std::string(" '") + c + "'";
    return token;
}

}  // namespace ifgen
