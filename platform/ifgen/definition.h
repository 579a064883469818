// An interface definition file (*.ovi) as the parser gives it: the package, its
// records and its interfaces, each with where it was written and its doc comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ifgen {

struct Location {
    int line = 1;
    int column = 1;
};

enum class Kind {
    Int32,
    Int64,
    Bool,
    Double,
    String,
    Bytes,
    Fd,
    Object,
    List,
    Record,  // a record or a union
    Interface,
    SharedBytes,  // bytes always in a sealed memory file
    Array,        // an Int32 count, then that many items
    Rest,         // the rest of the items, as they come
};

struct Definition;

struct Type {
    Kind kind = Kind::Int32;
    std::string name;  // the record or interface named (Record, Interface)
    // Record, Interface: the imported file that declares it; null for the file's own.
    const Definition* from = nullptr;
    bool nullable = false;      // Object and Interface written with '?'
    std::vector<Type> element;  // one item: the element type of a List or an Array
    uint32_t bound = 0;         // most items of an Array
    Location where;
};

struct Field {
    Type type;
    std::string name;
    std::string doc;
    Location where;
};

struct Method {
    std::string name;
    uint32_t code = 0;
    bool oneWay = false;
    std::vector<Field> params;
    std::vector<Field> results;
    std::string doc;
    Location where;
};

struct Constant {
    Type type;
    std::string name;
    std::string value;  // as written: a number, true/false, or a quoted string's text
    std::string doc;
    Location where;
};

struct ErrorCode {
    std::string name;
    int32_t code = 0;
    std::string doc;
    Location where;
};

// A record, or a union (`isUnion`), whose fields are its alternatives.
struct Record {
    std::string name;
    std::vector<Field> fields;
    bool isUnion = false;
    std::string doc;
    Location where;
};

struct Interface {
    std::string name;
    std::vector<Constant> constants;
    std::vector<ErrorCode> errors;
    std::vector<Method> methods;
    std::string doc;
    Location where;
};

// `import "path";`: the loader (imports.h) sets `file` to the definition it read.
struct Import {
    std::string path;  // as written
    Location where;
    const Definition* file = nullptr;
};

struct Definition {
    std::string path;                  // as given to the parser, for messages
    std::string text;                  // the file's text, which services answer with
    std::vector<std::string> package;  // "example.media" -> {"example", "media"}
    std::string doc;                   // the doc comment before `package`
    std::vector<Record> records;       // and unions, in the order written
    std::vector<Interface> interfaces;
    std::vector<Import> imports;  // in the order written

    const Record* findRecord(const std::string& name) const;
    const Interface* findInterface(const std::string& name) const;
    bool declares(const std::string& name) const {
        return findRecord(name) != nullptr || findInterface(name) != nullptr;
    }
    // The record or interface a resolved type names, in the file that declares it.
    const Record* recordOf(const Type& type) const {
        return (type.from != nullptr ? type.from : this)->findRecord(type.name);
    }
    const Interface* interfaceOf(const Type& type) const {
        return (type.from != nullptr ? type.from : this)->findInterface(type.name);
    }
    // The package's parts joined by `separator`: "example.media", "example::media".
    std::string packageName(const char* separator) const;
    // The interface's token: the package and the name, joined by '.'.
    std::string token(const Interface& interface) const;
};

struct Diagnostic {
    Location where;
    std::string message;
};

// "path:line:column: error: message", one per line.
std::string formatDiagnostics(const std::string& path, const std::vector<Diagnostic>& diagnostics);

}  // namespace ifgen
