// Reads a definition and the files it imports: finds and reads each file once,
// parses it, follows its imports, then resolves and checks its types against its
// direct imports. The parser itself reads no files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "definition.h"

namespace ifgen {

// Most files one load reads, and deepest chain of imports: a hostile file costs
// no more than these (each file also within kMaxDefinitionBytes).
constexpr size_t kMaxLoadedFiles = 64;
constexpr size_t kMaxImportDepth = 16;

enum class LoadStatus {
    Ok,
    Invalid,     // a file has errors, or an import cannot be found or read
    Unreadable,  // the file given to load() cannot be read
};

class Loader {
  public:
    // An import is found beside the importing file, else in `includeDirs`, in order.
    explicit Loader(std::vector<std::string> includeDirs = {})
        : mIncludeDirs(std::move(includeDirs)) {}

    // Loads `path` and its imports. The problems go to *errors, one
    // "path:line:column: error: ..." line each (for Unreadable, why).
    LoadStatus load(const std::string& path, std::string* errors);

    // The file given to load(), once it returned Ok; its imports point into the
    // loader, which must outlive it.
    Definition& root() { return mFiles.front()->definition; }
    // Every file read, as found, the given one first.
    std::vector<std::string> files() const;

  private:
    struct File {
        std::string identity;  // the canonical path
        std::string path;      // as found
        Definition definition;
        bool sound = false;
    };

    // Reads, parses and checks one file and its imports; null when it cannot be read.
    File* loadFile(const std::string& path, const std::string& identity, size_t depth,
                   std::string* why);
    // Finds and loads one import of `importer`, or says why not in *problems;
    // `seen` holds the files `importer` imported before it, with their lines.
    void follow(const Definition& importer, Import* import, size_t depth,
                std::map<std::string, int>* seen, std::vector<Diagnostic>* problems);
    std::string find(const std::string& importer, const std::string& path) const;
    // A record or interface name declared twice in one package, across files: the
    // generated headers would declare it twice.
    void checkPackages();

    std::vector<std::string> mIncludeDirs;
    std::vector<std::unique_ptr<File>> mFiles;  // where imports point: never moved
    std::vector<const File*> mStack;            // the files being loaded, the given one first
    std::string mErrors;
};

}  // namespace ifgen
