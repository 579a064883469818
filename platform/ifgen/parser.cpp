// The grammar of interface definitions (docs/interface-definitions.md), read by
// recursive descent with one token of lookahead. The first syntax error ends the
// parse: what follows it would only repeat it.
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "lexer.h"
#include "parser.h"

namespace ifgen {

namespace {

struct BuiltIn {
    const char* word;
    Kind kind;
};
// A type word not in this table is taken as a record or interface name, to be checked later.
constexpr BuiltIn kBuiltIns[] = {
    {"i32", Kind::Int32},  {"i64", Kind::Int64},     {"bool", Kind::Bool},
    {"f64", Kind::Double}, {"string", Kind::String}, {"bytes", Kind::Bytes},
    {"fd", Kind::Fd},      {"object", Kind::Object}, {"shared_bytes", Kind::SharedBytes},
    {"rest", Kind::Rest},
};

class Parser {
  public:
    // Stepping once here primes the lookahead, so mToken always holds the current token that has
    // not been consumed yet.
    Parser(const std::string& text, Definition* out) : mLexer(text), mOut(out) { step(); }

    bool parseFile();
    const std::vector<Diagnostic>& errors() const { return mErrors; }

  private:
    void step() { mToken = mLexer.next(); }
    // Only the first error is kept, since parsing stops there. It returns false so callers can
    // write "return fail(...)".
    bool fail(const std::string& message) {
        if (mErrors.empty())
            mErrors.push_back({mToken.where, message});
        return false;
    }
    bool isPunct(const char* text) const {
        return mToken.kind == TokenKind::Punct && mToken.text == text;
    }
    bool isWord(const char* text) const {
        return mToken.kind == TokenKind::Word && mToken.text == text;
    }
    bool expectPunct(const char* text, const char* what);
    bool expectName(const char* what, std::string* out);
    bool expectCode(const char* what, int64_t low, int64_t high, int64_t* out);
    bool parseImport();
    bool parseType(int depth, Type* out);
    bool parseFields(const char* closing, std::vector<Field>* out);
    bool parseRecord(const std::string& doc, bool isUnion);
    bool parseInterface(const std::string& doc);
    bool parseMember(Interface* interface);
    bool parseConstant(const std::string& doc, Interface* interface);
    bool parseError(const std::string& doc, Interface* interface);
    bool parseMethod(const std::string& doc, Interface* interface);

    Lexer mLexer;
    Token mToken;
    Definition* mOut;
    std::vector<Diagnostic> mErrors;
};

// End and String are described generically: End has no text, and a string's text is its decoded
// content.
std::string describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::End:
            return "the end of the file";
        case TokenKind::String:
            return "a string";
        default:
            return "'" + token.text + "'";
    }
}

// A Bad token reports the lexer's own message instead of "expected ...".
bool Parser::expectPunct(const char* text, const char* what) {
    if (mToken.kind == TokenKind::Bad)
        return fail(mToken.text);
    if (!isPunct(text))
        return fail(std::string("expected '") + text + "' " + what + ", found " + describe(mToken));
    step();
    return true;
}

bool Parser::expectName(const char* what, std::string* out) {
    if (mToken.kind == TokenKind::Bad)
        return fail(mToken.text);
    if (mToken.kind != TokenKind::Word)
        return fail(std::string("expected ") + what + ", found " + describe(mToken));
    *out = mToken.text;
    step();
    return true;
}

// strtoll with base 0 takes decimal, 0x hex and leading-0 octal. The whole token must convert and
// fall within [low, high]. For example, "0x10" gives 16, "1.5" stops at '.' and fails, and a value
// beyond long long sets ERANGE.
bool Parser::expectCode(const char* what, int64_t low, int64_t high, int64_t* out) {
    if (mToken.kind != TokenKind::Number)
        return fail(std::string("expected ") + what + ", found " + describe(mToken));
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(mToken.text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        return fail(std::string(what) + " must be a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    }
    *out = value;
    step();
    return true;
}

// Each nesting level passes depth + 1, so types with depth 0 through kMaxTypeDepth are accepted.
bool Parser::parseType(int depth, Type* out) {
    if (depth > kMaxTypeDepth)
        return fail("lists and arrays nest at most " + std::to_string(kMaxTypeDepth) + " deep");
    out->where = mToken.where;
    std::string word;
    if (!expectName("a type", &word))
        return false;
    if (word == "list") {
        out->kind = Kind::List;
        // element always holds exactly one type, the element's.
        out->element.resize(1);
        return expectPunct("<", "after list") && parseType(depth + 1, &out->element[0]) &&
               expectPunct(">", "after the element type");
    }
    if (word == "array") {
        out->kind = Kind::Array;
        out->element.resize(1);
        int64_t bound = 0;
        if (!expectPunct("<", "after array") || !parseType(depth + 1, &out->element[0]) ||
            !expectPunct(",", "before the array's bound") ||
            !expectCode("an array's bound", 1, kMaxArrayBound, &bound)) {
            return false;
        }
        // expectCode already limited the bound to [1, kMaxArrayBound], and the narrowing cast
        // relies on that range.
        out->bound = static_cast<uint32_t>(bound);
        return expectPunct(">", "after the array's bound");
    }
    // Only named and built-in types reach the '?' test below; list and array return before it.
    out->kind = Kind::Record;  // until checked: a record or an interface
    out->name = word;
    // There is no break: at most one entry can match a word, and a match clears the name.
    for (const BuiltIn& builtIn : kBuiltIns) {
        if (word == builtIn.word) {
            out->kind = builtIn.kind;
            out->name.clear();
        }
    }
    if (isPunct("?")) {
        out->nullable = true;
        step();
    }
    return true;
}

// `type name, type name` up to `closing` (not taken); for records, `type name;` each.
bool Parser::parseFields(const char* closing, std::vector<Field>* out) {
    // Closing on "}" means record fields, each ended by ';'. Closing on ")" means comma-separated
    // parameters or results.
    const bool isRecord = std::string(closing) == "}";
    while (!isPunct(closing)) {
        Field field;
        // The field's doc and location come from its first token, before parseType consumes it.
        field.doc = mToken.doc;
        field.where = mToken.where;
        if (!parseType(0, &field.type) || !expectName("a name", &field.name))
            return false;
        out->push_back(std::move(field));
        if (isRecord) {
            if (!expectPunct(";", "after a field"))
                return false;
        } else if (isPunct(",")) {
            step();
            if (isPunct(closing))
                return fail("expected a type after ','");
        } else if (!isPunct(closing)) {
            return fail(std::string("expected ',' or '") + closing + "', found " +
                        describe(mToken));
        }
    }
    return true;
}

bool Parser::parseRecord(const std::string& doc, bool isUnion) {
    Record record;
    record.doc = doc;
    record.where = mToken.where;
    record.isUnion = isUnion;
    // Steps past the "record" or "union" keyword.
    step();
    if (!expectName(isUnion ? "the union's name" : "the record's name", &record.name) ||
        !expectPunct("{", isUnion ? "to open the union" : "to open the record") ||
        !parseFields("}", &record.fields)) {
        return false;
    }
    // Steps past the '}', which parseFields stops at without taking.
    step();
    mOut->records.push_back(std::move(record));
    return true;
}

bool Parser::parseConstant(const std::string& doc, Interface* interface) {
    Constant constant;
    constant.doc = doc;
    constant.where = mToken.where;
    step();
    if (!parseType(0, &constant.type) || !expectName("the constant's name", &constant.name) ||
        !expectPunct("=", "before the constant's value")) {
        return false;
    }
    // Only the value's form is checked here, not whether it fits the declared type.
    if (mToken.kind != TokenKind::Number && mToken.kind != TokenKind::String && !isWord("true") &&
        !isWord("false")) {
        return fail("expected a number, a string, true or false, found " + describe(mToken));
    }
    constant.value = mToken.text;
    if (mToken.kind == TokenKind::String)
        constant.value = "\"" + constant.value;  // marks a string for the checks
    step();
    interface->constants.push_back(std::move(constant));
    return expectPunct(";", "after the constant");
}

bool Parser::parseError(const std::string& doc, Interface* interface) {
    ErrorCode error;
    error.doc = doc;
    error.where = mToken.where;
    step();
    int64_t code = 0;
    if (!expectName("the error's name", &error.name) ||
        !expectPunct("=", "before the error's code") ||
        !expectCode("an error code", 1, std::numeric_limits<int32_t>::max(), &code)) {
        return false;
    }
    error.code = static_cast<int32_t>(code);
    interface->errors.push_back(std::move(error));
    return expectPunct(";", "after the error");
}

bool Parser::parseMethod(const std::string& doc, Interface* interface) {
    Method method;
    method.doc = doc;
    method.where = mToken.where;
    // After "oneway" the token must be "method". The step below consumes "method" in both cases.
    if (isWord("oneway")) {
        method.oneWay = true;
        step();
        if (!isWord("method"))
            return fail("expected 'method' after 'oneway', found " + describe(mToken));
    }
    step();
    if (!expectName("the method's name", &method.name) ||
        !expectPunct("(", "before the parameters") || !parseFields(")", &method.params)) {
        return false;
    }
    // Steps past the parameters' ')'.
    step();
    // The results are optional: without "->" the method has none.
    if (mToken.kind == TokenKind::Arrow) {
        step();
        if (!expectPunct("(", "before the results") || !parseFields(")", &method.results))
            return false;
        step();
    }
    int64_t code = 0;
    // Codes from 0x5F000000 on are the platform's.
    if (!expectPunct("=", "before the method's code") ||
        !expectCode("a method code", 1, 0x5EFFFFFF, &code)) {
        return false;
    }
    method.code = static_cast<uint32_t>(code);
    interface->methods.push_back(std::move(method));
    return expectPunct(";", "after the method");
}

bool Parser::parseMember(Interface* interface) {
    // The doc is taken before the keyword is consumed, because it is attached to that keyword's
    // token.
    const std::string doc = mToken.doc;
    if (isWord("const"))
        return parseConstant(doc, interface);
    if (isWord("error"))
        return parseError(doc, interface);
    if (isWord("method") || isWord("oneway"))
        return parseMethod(doc, interface);
    if (mToken.kind == TokenKind::Bad)
        return fail(mToken.text);
    return fail("expected 'method', 'oneway', 'const', 'error' or '}', found " + describe(mToken));
}

bool Parser::parseInterface(const std::string& doc) {
    Interface interface;
    interface.doc = doc;
    interface.where = mToken.where;
    step();
    if (!expectName("the interface's name", &interface.name) ||
        !expectPunct("{", "to open the interface")) {
        return false;
    }
    // An unclosed interface reaches parseMember at End and fails with "found the end of the file".
    while (!isPunct("}")) {
        if (!parseMember(&interface))
            return false;
    }
    step();
    mOut->interfaces.push_back(std::move(interface));
    return true;
}

// `import "path";`: recorded here, read by the loader (imports.h).
bool Parser::parseImport() {
    Import import;
    import.where = mToken.where;
    step();
    if (mToken.kind == TokenKind::Bad)
        return fail(mToken.text);
    if (mToken.kind != TokenKind::String)
        return fail("expected the imported file's path, a string, found " + describe(mToken));
    import.path = mToken.text;
    for (const char c : import.path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
            return fail("an imported file's path holds no control characters, '\"' nor '\\'");
    }
    if (import.path.empty())
        return fail("an import names a file");
    step();
    mOut->imports.push_back(std::move(import));
    return expectPunct(";", "after the import");
}

bool Parser::parseFile() {
    // The file's doc is any "///" block before "package".
    mOut->doc = mToken.doc;
    if (!isWord("package"))
        return fail("a definition starts with 'package', found " + describe(mToken));
    step();
    // "package a.b.c;" stores the parts a, b and c in order.
    do {
        std::string part;
        if (!expectName("a package name", &part))
            return false;
        mOut->package.push_back(part);
        if (!isPunct("."))
            break;
        step();
    } while (true);
    if (!expectPunct(";", "after the package"))
        return false;
    // Imports are accepted only right after the package line.
    while (isWord("import")) {
        if (!parseImport())
            return false;
    }
    while (mToken.kind != TokenKind::End) {
        const std::string doc = mToken.doc;
        if (isWord("record") || isWord("union")) {
            if (!parseRecord(doc, isWord("union")))
                return false;
        } else if (isWord("interface")) {
            if (!parseInterface(doc))
                return false;
        } else if (mToken.kind == TokenKind::Bad) {
            return fail(mToken.text);
        } else if (isWord("import")) {
            return fail("imports come before the first record, union or interface");
        } else {
            return fail("expected 'record', 'union' or 'interface', found " + describe(mToken));
        }
    }
    return true;
}

}  // namespace

std::vector<Diagnostic> parseSyntax(const std::string& path, const std::string& text,
                                    Definition* out) {
    *out = Definition{};
    out->path = path;
    out->text = text;
    if (text.size() > kMaxDefinitionBytes) {
        // A default Location stands for the whole file.
        return {{Location{},
                 "a definition has at most " + std::to_string(kMaxDefinitionBytes) + " bytes"}};
    }
    // The lexer keeps a reference to the text, so parsing runs on out->text, which lives as long
    // as the definition, not on the caller's argument.
    Parser parser(out->text, out);
    if (!parser.parseFile())
        return parser.errors();
    return {};
}

// A single text has no loader behind it, so each import is reported where it appears and types are
// never resolved against imports.
std::vector<Diagnostic> parseDefinition(const std::string& path, const std::string& text,
                                        Definition* out) {
    std::vector<Diagnostic> errors = parseSyntax(path, text, out);
    if (!errors.empty())
        return errors;
    // One text has no files around it to import from.
    for (const Import& import : out->imports)
        errors.push_back({import.where, "imports are read from files: load the definition"});
    if (!errors.empty())
        return errors;
    // Reached only when the text has no imports at all.
    resolveTypes(out);
    return checkDefinition(*out);
}

}  // namespace ifgen
