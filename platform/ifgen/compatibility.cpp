// The rules: nothing that is on the wire goes or changes. Interfaces keep their
// token, methods their code, direction and the types of their parameters and
// results; records keep their fields, in order, and may gain fields at the end;
// unions keep their alternatives, in order, and gain none.
// New interfaces, methods, records, errors and constants may be added. Names of
// methods, parameters, results and fields may change (they are not on the wire);
// a record keeps its name, by which the two versions are matched.
#include "compatibility.h"

namespace ifgen {

namespace {

std::string spell(const Type& type) {
    static const char* kWords[] = {"i32",       "i64",          "bool",   "f64",  "string",
                                   "bytes",     "fd",           "object", "list", "record",
                                   "interface", "shared_bytes", "array",  "rest"};
    std::string text;
    if (type.kind == Kind::List)
        return "list<" + spell(type.element[0]) + ">";
    if (type.kind == Kind::Array)
        return "array<" + spell(type.element[0]) + ", " + std::to_string(type.bound) + ">";
    if (type.kind == Kind::Record || type.kind == Kind::Interface)
        text = type.name;
    else
        text = kWords[static_cast<int>(type.kind)];
    return type.nullable ? text + "?" : text;
}

// The definition and every file it imports, transitively, each once.
void collectFiles(const Definition& definition, std::vector<const Definition*>* files) {
    for (const Definition* file : *files) {
        if (file == &definition)
            return;
    }
    files->push_back(&definition);
    for (const Import& import : definition.imports) {
        if (import.file != nullptr)
            collectFiles(*import.file, files);
    }
}

class Comparison {
  public:
    Comparison(const Definition& older, const Definition& newer) : mOld(older), mNew(newer) {}
    std::vector<std::string> run();

  private:
    void problem(const Definition& in, Location where, const std::string& message) {
        mProblems.push_back(in.path + ":" + std::to_string(where.line) + ":" +
                            std::to_string(where.column) + ": error: " + message);
    }
    void compareFields(const std::vector<Field>& older, const std::vector<Field>& newer,
                       Location where, const std::string& what, bool mayGrow);
    void compareInterface(const Interface& older, const Interface& newer);
    void compareFile(const Definition& older, const std::vector<const Definition*>& newer);

    const Definition& mOld;
    const Definition& mNew;
    // The file being compared, of each version: where its problems are reported.
    const Definition* mOldFile = nullptr;
    const Definition* mNewFile = nullptr;
    std::vector<std::string> mProblems;
};

void Comparison::compareFields(const std::vector<Field>& older, const std::vector<Field>& newer,
                               Location where, const std::string& what, bool mayGrow) {
    for (size_t i = 0; i < older.size(); i++) {
        if (i >= newer.size()) {
            problem(*mNewFile, where, what + " lost '" + older[i].name + "'");
            return;
        }
        if (spell(older[i].type) != spell(newer[i].type)) {
            problem(*mNewFile, newer[i].where,
                    what + ": '" + newer[i].name + "' was " + spell(older[i].type) +
                        " and is now " + spell(newer[i].type));
        }
    }
    if (!mayGrow && newer.size() > older.size()) {
        problem(*mNewFile, newer[older.size()].where,
                what + " gained '" + newer[older.size()].name +
                    "': add a method instead, or a field at the end of a record");
    }
}

void Comparison::compareInterface(const Interface& older, const Interface& newer) {
    for (const Method& method : older.methods) {
        const Method* match = nullptr;
        for (const Method& candidate : newer.methods) {
            if (candidate.code == method.code)
                match = &candidate;
        }
        if (match == nullptr) {
            problem(*mOldFile, method.where,
                    "method " + method.name + " (code " + std::to_string(method.code) +
                        ") was removed from " + older.name);
            continue;
        }
        if (match->oneWay != method.oneWay) {
            problem(*mNewFile, match->where,
                    "method " + match->name +
                        (method.oneWay ? " was one-way and is no longer" : " became one-way"));
        }
        const std::string what = "method " + match->name;
        compareFields(method.params, match->params, match->where, what + "'s parameters", false);
        compareFields(method.results, match->results, match->where, what + "'s results", false);
    }
}

// The interface of `token` among `files`, and the file holding it in *in.
const Interface* findInterface(const std::vector<const Definition*>& files,
                               const std::string& token, const Definition** in) {
    for (const Definition* file : files) {
        for (const Interface& candidate : file->interfaces) {
            if (file->token(candidate) == token) {
                *in = file;
                return &candidate;
            }
        }
    }
    return nullptr;
}

// The record of `package` ("p.q") and `name` among `files`, and the file holding it.
const Record* findRecord(const std::vector<const Definition*>& files, const std::string& package,
                         const std::string& name, const Definition** in) {
    for (const Definition* file : files) {
        const Record* record = file->packageName(".") == package ? file->findRecord(name) : nullptr;
        if (record != nullptr) {
            *in = file;
            return record;
        }
    }
    return nullptr;
}

// Each of the older file's interfaces and records against the newer version's of
// the same token, or the same package and name, in whichever file it now is.
void Comparison::compareFile(const Definition& older, const std::vector<const Definition*>& newer) {
    mOldFile = &older;
    for (const Interface& interface : older.interfaces) {
        const Interface* match = findInterface(newer, older.token(interface), &mNewFile);
        if (match == nullptr) {
            problem(*mOldFile, interface.where,
                    "interface " + older.token(interface) + " was removed (or renamed)");
        } else {
            compareInterface(interface, *match);
        }
    }
    for (const Record& record : older.records) {
        const Record* match = findRecord(newer, older.packageName("."), record.name, &mNewFile);
        if (match != nullptr && match->isUnion != record.isUnion) {
            problem(*mNewFile, match->where,
                    record.name + (record.isUnion ? " was a union and is now a record"
                                                  : " was a record and is now a union"));
        } else if (match != nullptr) {
            // An older reader refuses an alternative it does not know: a union keeps
            // its alternatives as they are.
            compareFields(record.fields, match->fields, match->where,
                          (record.isUnion ? "union " : "record ") + record.name, !record.isUnion);
        }
    }
}

// The files are those each version loads: its own and its imports, transitively.
std::vector<std::string> Comparison::run() {
    std::vector<const Definition*> older;
    std::vector<const Definition*> newer;
    collectFiles(mOld, &older);
    collectFiles(mNew, &newer);
    for (const Definition* file : older)
        compareFile(*file, newer);
    return std::move(mProblems);
}

}  // namespace

std::vector<std::string> compatibilityProblems(const Definition& older, const Definition& newer) {
    return Comparison(older, newer).run();
}

}  // namespace ifgen
