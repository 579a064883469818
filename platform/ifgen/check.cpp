// What a definition must satisfy beyond its grammar, each problem reported where
// it was written.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "cpp_types.h"
#include "parser.h"

namespace ifgen {

namespace {

// Words a name may not be: C++'s keywords that a definition could plausibly use,
// and the names generated code gives its own variables.
const std::set<std::string>& reservedWords() {
    // Built once, on the first call, and shared by every Checker; lookups match exact spelling, so
    // "Class" is allowed while "class" is not.
    static const std::set<std::string> words = {
        "alignas", "auto", "bool", "break", "case", "catch", "char", "class", "const", "continue",
        "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern",
        "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "namespace",
        "new", "noexcept", "nullptr", "operator", "private", "protected", "public", "register",
        "return", "short", "signed", "sizeof", "static", "struct", "switch", "template", "this",
        "throw", "true", "try", "typedef", "typename", "union", "unsigned", "using", "virtual",
        "void", "volatile", "while",
        // the generated code's own names
        "call", "caller", "code", "data", "options", "platform", "reply", "status", "std"};
    return words;
}

// Names a method may not have: those of the client's and the service base's own
// members (LocalObject's and IObject's included).
const std::set<std::string>& reservedMethodNames() {
    // Consulted only for method names, in checkInterface; every other name faces reservedWords
    // alone.
    static const std::set<std::string> names = {
        "addDeathNotice",    "cancelDeathNotice",  "decStrong",     "describe",
        "dispatch",          "incStrong",          "interfaceName", "invoke",
        "invokeWithTimeout", "isRemote",           "object",        "onCall",
        "onOneWayCall",      "openConnection",     "read",          "serve",
        "strongCount",       "wantsInterfaceToken"};
    return names;
}

// Collects every problem of one definition instead of stopping at the first; run() moves the list
// out, so each Checker serves a single run.
class Checker {
  public:
    explicit Checker(const Definition& definition) : mDefinition(definition) {}
    std::vector<Diagnostic> run();

  private:
    void error(Location where, const std::string& message) { mErrors.push_back({where, message}); }
    void checkName(Location where, const std::string& name) {
        if (reservedWords().contains(name))
            error(where, "'" + name + "' is reserved: choose another name");
        // Catches a leading underscore and a double one anywhere: "_x" and "a__b" are refused,
        // "x_" is kept.
        if (name.find("__") != std::string::npos || name[0] == '_')
            error(where, "names do not start with '_' nor hold '__'");
    }
    // `names` collects the names of one scope.
    void declare(std::set<std::string>* names, Location where, const std::string& name,
                 const char* what) {
        checkName(where, name);
        // The second and later declarations of a name in the same set are reported; each one is
        // still name-checked, since checkName runs first.
        if (!names->insert(name).second)
            error(where, std::string(what) + " '" + name + "' is declared twice");
    }
    bool isUnion(const Type& type) const {
        // Only a Record-kind type can be a union; interfaces, scalars and lists never are, nor is
        // a type for which recordOf finds no record.
        const Record* record = type.kind == Kind::Record ? mDefinition.recordOf(type) : nullptr;
        return record != nullptr && record->isUnion;
    }
    // A record or interface of the file is none of its direct imports' names.
    void declareType(std::set<std::string>* names, Location where, const std::string& name);
    void checkNamedType(const Type& type, const std::set<std::string>* recordsAbove);
    // `recordsAbove`: the records a record's fields may name (those before it);
    // `restAllowed`: whether the type may be `rest`.
    void checkType(const Type& type, const std::set<std::string>* recordsAbove,
                   bool restAllowed = false);
    // `restLast`: whether the last field may be `rest` (a method's last parameter or
    // result).
    void checkFields(const std::vector<Field>& fields, const std::set<std::string>* recordsAbove,
                     bool restLast = false);
    void checkUnion(const Record& alternatives);
    void checkConstant(const Constant& constant);
    void checkInterface(const Interface& interface);

    const Definition& mDefinition;
    std::vector<Diagnostic> mErrors;
};

void Checker::checkType(const Type& type, const std::set<std::string>* recordsAbove,
                        bool restAllowed) {
    // A rest is never nullable and is allowed only where the caller passes restAllowed; it has no
    // inner type to check.
    if (type.kind == Kind::Rest) {
        if (!restAllowed)
            error(type.where, "'rest' is only a method's last parameter or last result");
        if (type.nullable)
            error(type.where, "only strings and object references may be absent ('?')");
        return;
    }
    if (type.kind == Kind::List) {
        // A list's items are all of one item type; an absent string is an Int32, an
        // array several items, a union items of several types.
        const Type& element = type.element[0];
        if (element.kind == Kind::String && element.nullable)
            error(element.where, "a list holds no strings that may be absent");
        if (element.kind == Kind::Array || isUnion(element))
            error(element.where, "a list holds no arrays nor unions: its items are of one type");
        // restAllowed stays false here, so a list of rest is refused too.
        checkType(element, recordsAbove);
        return;
    }
    if (type.kind == Kind::Array) {
        // Arrays add no rule of their own beyond the recursive check, so an array of arrays
        // passes.
        checkType(type.element[0], recordsAbove);
        return;
    }
    if (type.kind != Kind::Record && type.kind != Kind::Interface) {
        // Scalars end here: of them only object references and strings take '?'.
        if (type.nullable && type.kind != Kind::Object && type.kind != Kind::String)
            error(type.where, "only strings and object references may be absent ('?')");
        return;
    }
    // Record and interface kinds, as resolveType left them, go on to the named-type checks.
    checkNamedType(type, recordsAbove);
}

// Imports declaring `name`, each file once.
std::vector<const Import*> importsDeclaring(const Definition& definition, const std::string& name) {
    std::vector<const Import*> found;
    for (const Import& import : definition.imports) {
        // A repeat is dropped when its file equals the one found just before it; imports whose
        // file is null are skipped.
        if (import.file != nullptr && import.file->declares(name) &&
            (found.empty() || found.back()->file != import.file)) {
            found.push_back(&import);
        }
    }
    return found;
}

// A named type must resolve to one record and may not be nullable; in a record's fields a local
// record must come earlier, while method fields (recordsAbove null) and imported records (from
// set) may name any, so a record naming itself or a later record is refused, as run adds a
// record's name only after its fields.
void Checker::checkNamedType(const Type& type, const std::set<std::string>* recordsAbove) {
    if (type.kind == Kind::Interface)
        return;  // resolveTypes found the interface
    // An unresolved Record kind: resolveType set no from because zero or several imports declare
    // the name; the count picks the message, naming the first two paths when two or more clash.
    if (type.from == nullptr && mDefinition.findRecord(type.name) == nullptr) {
        const std::vector<const Import*> found = importsDeclaring(mDefinition, type.name);
        if (found.size() < 2) {
            error(type.where, "no record or interface is named '" + type.name + "'");
        } else {
            error(type.where, "'" + type.name + "' is declared in both \"" + found[0]->path +
                                  "\" and \"" + found[1]->path + "\": import only one");
        }
        return;
    }
    if (type.nullable)
        error(type.where, "only strings and object references may be absent ('?')");
    // Imported records cannot name this file's: imports have no cycles.
    if (recordsAbove != nullptr && type.from == nullptr && !recordsAbove->contains(type.name))
        error(type.where, "a field names only records declared above its own");
}

void Checker::declareType(std::set<std::string>* names, Location where, const std::string& name) {
    // The name is checked against this file's types first, then reported once per imported file
    // that also declares it.
    declare(names, where, name, "the type");
    for (const Import* import : importsDeclaring(mDefinition, name)) {
        error(where, "'" + name + "' is also declared in \"" + import->path +
                         "\", which this file imports");
    }
}

void Checker::checkFields(const std::vector<Field>& fields,
                          const std::set<std::string>* recordsAbove, bool restLast) {
    // Each field list is its own scope, so two records may share a field name.
    std::set<std::string> names;
    for (size_t i = 0; i < fields.size(); i++) {
        declare(&names, fields[i].where, fields[i].name, "the name");
        // Only the last field can get restAllowed: with restLast and three fields, only index 2
        // may be rest, and rest at 0 or 1 is an error.
        checkType(fields[i].type, recordsAbove, restLast && i + 1 == fields.size());
    }
}

// A union is told apart by the type of the item on the wire: each alternative is
// one item, of a type no other alternative has.
void Checker::checkUnion(const Record& alternatives) {
    if (alternatives.fields.empty())
        error(alternatives.where, "a union has at least one alternative");
    // Maps each item type name to the first alternative that used it; a later one with the same
    // item type is reported naming both fields.
    std::map<std::string, std::string> byItem;
    for (const Field& field : alternatives.fields) {
        const Type& type = field.type;
        // checkFields already refused it, since records pass no restLast, so it is not reported
        // twice.
        if (type.kind == Kind::Rest)
            continue;  // refused as rest
        if (type.nullable || type.kind == Kind::Array || isUnion(type)) {
            error(type.where,
                  "a union's alternative is one item that is there: no '?', array, rest or union");
            continue;
        }
        const std::string item = itemName(type);
        auto [it, added] = byItem.emplace(item, field.name);
        if (!added) {
            error(field.where, "'" + field.name + "' and '" + it->second + "' are both " + item +
                                   " items: a union tells its alternatives apart by item type");
        }
    }
}

void Checker::checkConstant(const Constant& constant) {
    const std::string& value = constant.value;
    // Only the first character decides: any value starting with '"' counts as a string.
    const bool isString = !value.empty() && value[0] == '"';
    const bool isBool = value == "true" || value == "false";
    switch (constant.type.kind) {
        case Kind::String:
            if (!isString)
                error(constant.where, "a string constant's value is a quoted string");
            return;
        case Kind::Bool:
            if (!isBool)
                error(constant.where, "a bool constant's value is true or false");
            return;
        case Kind::Int32:
        case Kind::Int64: {
            errno = 0;
            char* end = nullptr;
            // Base 0 takes decimal, 0x hex and leading-0 octal; errno flags an overflow of long
            // long and *end any trailing text. For an i32, "2147483647" passes while "2147483648"
            // is refused, though it is a valid i64.
            const long long number = std::strtoll(value.c_str(), &end, 0);
            const bool is32 = constant.type.kind == Kind::Int32;
            if (isString || isBool || errno != 0 || *end != '\0' ||
                (is32 && (number < std::numeric_limits<int32_t>::min() ||
                          number > std::numeric_limits<int32_t>::max()))) {
                error(constant.where, std::string("the value is no ") + (is32 ? "i32" : "i64"));
            }
            return;
        }
        case Kind::Double: {
            char* end = nullptr;
            (void)std::strtod(value.c_str(), &end);
            // strtod also reads hex floats, inf and nan; refusing x, X, n and N keeps those out,
            // so "1e5" passes while "inf" and "0x1p3" are refused.
            if (isString || isBool || *end != '\0' ||
                value.find_first_of("xXnN") != std::string::npos)
                error(constant.where, "the value is no f64");
            return;
        }
        default:
            error(constant.where, "constants are i32, i64, bool, f64 or string");
    }
}

void Checker::checkInterface(const Interface& interface) {
    std::set<std::string> names;
    std::set<uint32_t> codes;
    std::set<int32_t> errorCodes;
    // The generated struct's own names.
    names.insert("kName");
    // Every method's code constant is seeded before any declaration, so a constant or error named
    // like one clashes even when its method comes later.
    for (const Method& method : interface.methods)
        names.insert(codeConstant(method.name));
    for (const Constant& constant : interface.constants) {
        declare(&names, constant.where, constant.name, "the name");
        checkConstant(constant);
    }
    // Error names share the interface's scope with constants and methods; their codes need only be
    // distinct among the errors.
    for (const ErrorCode& error : interface.errors) {
        declare(&names, error.where, error.name, "the name");
        // The member function is reached through this-> because the loop variable error hides it.
        if (!errorCodes.insert(error.code).second)
            this->error(error.where, "error code " + std::to_string(error.code) + " is used twice");
    }
    for (const Method& method : interface.methods) {
        declare(&names, method.where, method.name, "the name");
        if (reservedMethodNames().contains(method.name))
            error(method.where, "'" + method.name + "' is a member of every client or service");
        if (!codes.insert(method.code).second)
            error(method.where, "method code " + std::to_string(method.code) + " is used twice");
        if (method.oneWay && !method.results.empty())
            error(method.where, "a one-way method has no results: nobody waits for them");
        // Parameters and results are separate scopes with no recordsAbove, so they may name any
        // record and end in rest; a name in both lists is refused just below.
        checkFields(method.params, nullptr, true);
        checkFields(method.results, nullptr, true);
        std::set<std::string> both;
        for (const Field& field : method.params)
            both.insert(field.name);
        for (const Field& field : method.results) {
            if (both.contains(field.name))
                error(field.where, "'" + field.name + "' names a parameter and a result");
        }
    }
}

std::vector<Diagnostic> Checker::run() {
    std::set<std::string> types;
    std::set<std::string> recordsAbove;
    // Package parts face the same name rules and are reported at a default Location.
    for (const std::string& part : mDefinition.package)
        checkName(Location{}, part);
    // Records are checked in file order and each joins recordsAbove only after its own fields,
    // which is what limits fields to earlier records.
    for (const Record& record : mDefinition.records) {
        declareType(&types, record.where, record.name);
        checkFields(record.fields, &recordsAbove);
        if (record.isUnion)
            checkUnion(record);
        recordsAbove.insert(record.name);
    }
    for (const Interface& interface : mDefinition.interfaces) {
        declareType(&types, interface.where, interface.name);
        // The classes generated for it are types of the package too.
        for (const char* suffix : {"Client", "Service"})
            declare(&types, interface.where, classStem(interface.name) + suffix, "the type");
        checkInterface(interface);
    }
    return std::move(mErrors);
}

// Named types are parsed as records; those that name an interface become one. A
// name the file does not declare is that of the one direct import declaring it.
void resolveType(const Definition& definition, Type* type) {
    // Lists and arrays are resolved through their element, which may itself be a list or array.
    if (type->kind == Kind::List || type->kind == Kind::Array) {
        resolveType(definition, &type->element[0]);
        return;
    }
    if (type->kind != Kind::Record)
        return;
    const Definition* owner = &definition;
    if (!definition.declares(type->name)) {
        const std::vector<const Import*> found = importsDeclaring(definition, type->name);
        // Unknown or ambiguous names stay Record with no from, for checkNamedType to report; a
        // name this file declares is never looked up among imports.
        if (found.size() != 1)
            return;  // checkNamedType says why
        owner = found[0]->file;
        type->from = owner;
    }
    // The kind becomes Interface only if the declaring file has an interface of that name;
    // otherwise it stays Record.
    if (owner->findInterface(type->name) != nullptr)
        type->kind = Kind::Interface;
}

void resolveFields(const Definition& definition, std::vector<Field>* fields) {
    for (Field& field : *fields)
        resolveType(definition, &field.type);
}

}  // namespace

const Record* Definition::findRecord(const std::string& name) const {
    // A linear scan returning the first match; duplicate names are reported by the Checker, not
    // here.
    for (const Record& record : records) {
        if (record.name == name)
            return &record;
    }
    return nullptr;
}

const Interface* Definition::findInterface(const std::string& name) const {
    for (const Interface& interface : interfaces) {
        if (interface.name == name)
            return &interface;
    }
    return nullptr;
}

// Joins the package parts with separator: parts orvex and demo with "." give "orvex.demo", and
// token then gives "orvex.demo.ISettings" for ISettings.
std::string Definition::packageName(const char* separator) const {
    std::string joined;
    for (const std::string& part : package) {
        if (!joined.empty())
            joined += separator;
        joined += part;
    }
    return joined;
}

std::string Definition::token(const Interface& interface) const {
    return packageName(".") + "." + interface.name;
}

std::string formatDiagnostics(const std::string& path, const std::vector<Diagnostic>& diagnostics) {
    std::string text;
    // One line per diagnostic as path:line:column: error: message, each ending in '\n'; no
    // diagnostics give an empty string.
    for (const Diagnostic& diagnostic : diagnostics) {
        text += path + ":" + std::to_string(diagnostic.where.line) + ":" +
                std::to_string(diagnostic.where.column) + ": error: " + diagnostic.message + "\n";
    }
    return text;
}

std::vector<Diagnostic> checkDefinition(const Definition& definition) {
    // A fresh Checker per call, so no state carries over between definitions.
    return Checker(definition).run();
}

// Turns named types into Record or Interface; the parser calls it before the checks.
void resolveTypes(Definition* definition) {
    // Resolves record fields and method parameters and results; constant types are left as parsed.
    for (Record& record : definition->records)
        resolveFields(*definition, &record.fields);
    for (Interface& interface : definition->interfaces) {
        for (Method& method : interface.methods) {
            resolveFields(*definition, &method.params);
            resolveFields(*definition, &method.results);
        }
    }
}

}  // namespace ifgen
