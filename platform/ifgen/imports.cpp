// Loading goes depth first: a file's imports are loaded, and sound, before its own
// types are resolved against them. A file reached again through another import
// is the one already loaded; one still being loaded closes a cycle.
#include "imports.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "cpp_types.h"
#include "parser.h"

namespace ifgen {

namespace {

// At most one byte past kMaxDefinitionBytes, for the parser to refuse.
bool readBounded(const std::string& path, std::string* out, std::string* why) {
    // Cleared first, so that only an errno set by this open or read is reported; when the stream
    // fails without setting it, the generic message is used instead.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        // Asks for one byte more than the limit. A file of exactly kMaxDefinitionBytes is read
        // whole, while a larger one yields kMaxDefinitionBytes + 1 bytes, which parseSyntax
        // refuses by size without the rest of the file ever being read.
        out->resize(kMaxDefinitionBytes + 1);
        in.read(out->data(), static_cast<std::streamsize>(out->size()));
        // gcount is the number of bytes actually read, so the buffer shrinks to the file's length.
        // A short file sets eofbit and failbit, which are expected here; only badbit counts as a
        // failed read.
        out->resize(static_cast<size_t>(in.gcount()));
        if (!in.bad())
            return true;
    }
    *why = errno != 0 ? std::strerror(errno) : "the read failed";
    return false;
}

}  // namespace

// Each call starts over: the files and errors of an earlier load are dropped, so root() and
// files() describe this load only.
LoadStatus Loader::load(const std::string& path, std::string* errors) {
    mFiles.clear();
    mErrors.clear();
    std::error_code error;
    // The identity is the canonical path, so one file reached through two spellings is loaded
    // once. canonical also fails for a missing file, which then ends as Unreadable with the
    // filesystem's message before any read is tried.
    const std::filesystem::path identity = std::filesystem::canonical(path, error);
    std::string why = error ? error.message() : "";
    // The root is depth 0; its imports are depth 1, and so on down.
    const File* file = error ? nullptr : loadFile(path, identity.string(), 0, &why);
    if (file == nullptr) {
        *errors = "cannot read " + path + ": " + why + "\n";
        return LoadStatus::Unreadable;
    }
    // The package check runs only when the root is sound. The root is sound only if every import
    // it followed was sound, which holds for every file loaded, so the check never adds to earlier
    // errors.
    if (file->sound)
        checkPackages();
    *errors = mErrors;
    // Invalid when any file, not only the root, added a diagnostic.
    return mErrors.empty() ? LoadStatus::Ok : LoadStatus::Invalid;
}

// Order follows mFiles: the root first, then each file in the order loadFile first read it, depth
// first.
std::vector<std::string> Loader::files() const {
    std::vector<std::string> paths;
    for (const std::unique_ptr<File>& file : mFiles)
        paths.push_back(file->path);
    return paths;
}

Loader::File* Loader::loadFile(const std::string& path, const std::string& identity, size_t depth,
                               std::string* why) {
    std::string text;
    if (!readBounded(path, &text, why))
        return nullptr;
    // The File joins mFiles before its imports are followed, so it counts against kMaxLoadedFiles
    // and can be found by identity. Its address stays fixed behind the unique_ptr as later files
    // are appended.
    mFiles.push_back(std::make_unique<File>());
    File* file = mFiles.back().get();
    file->identity = identity;
    file->path = path;
    std::vector<Diagnostic> problems = parseSyntax(path, text, &file->definition);
    if (problems.empty()) {
        // seen belongs to this one importer: two different files importing the same file is fine,
        // and only the same file twice from one importer is reported.
        std::map<std::string, int> seen;  // the files imported so far, by identity
        // Pushing before following lets follow spot an import leading back to this file. Popping
        // afterwards keeps a later import by this file's parent from being mistaken for a cycle.
        mStack.push_back(file);
        for (Import& import : file->definition.imports)
            follow(file->definition, &import, depth, &seen, &problems);
        mStack.pop_back();
    }
    // A file whose imports failed is not checked: its types would only repeat that.
    if (problems.empty()) {
        // Resolution runs only after follow has set import->file for every import, because types
        // are resolved against the direct imports' definitions.
        resolveTypes(&file->definition);
        problems = checkDefinition(file->definition);
    }
    // A file with errors is still kept in mFiles, so another importer reaching it reports "has
    // errors" instead of reading it again.
    file->sound = problems.empty();
    // Diagnostics are appended when a file finishes, so an import's problems come before those of
    // the file importing it.
    mErrors += formatDiagnostics(path, problems);
    return file;
}

void Loader::follow(const Definition& importer, Import* import, size_t depth,
                    std::map<std::string, int>* seen, std::vector<Diagnostic>* problems) {
    auto problem = [&](const std::string& message) {
        problems->push_back({import->where, message});
    };
    const std::string quoted = "\"" + import->path + "\"";
    // Empty when neither the importer's directory nor any include directory holds a regular file
    // of that name.
    const std::string path = find(importer.path, import->path);
    std::error_code error;
    const std::string identity =
        path.empty() ? "" : std::filesystem::canonical(path, error).string();
    if (path.empty() || error) {
        problem("cannot find " + quoted + " beside this file or in an include directory (-I)");
        return;
    }
    if (auto [first, added] = seen->emplace(identity, import->where.line); !added) {
        problem(quoted + " is imported twice: also on line " + std::to_string(first->second));
        return;
    }
    // Scans from the root, so the first match is where the cycle starts. With a stack of a, b, c
    // and c importing b, the message is "import cycle: b -> c -> b", built from the paths as
    // found.
    for (size_t i = 0; i < mStack.size(); i++) {
        if (mStack[i]->identity != identity)
            continue;
        std::string chain = "import cycle: ";
        for (size_t j = i; j < mStack.size(); j++) {
            chain += mStack[j]->path;
            chain += " -> ";
        }
        problem(chain + path);
        return;
    }
    // Reuses a file that is already loaded. This comes after the cycle test because files still on
    // the stack are in mFiles too, but they are not yet sound.
    for (const std::unique_ptr<File>& file : mFiles) {
        if (file->identity == identity) {
            import->file = file->sound ? &file->definition : nullptr;
            if (!file->sound)
                problem(quoted + " has errors");
            return;
        }
    }
    // With the root at depth 0, a chain of kMaxImportDepth imports below the root is allowed, and
    // one more is refused.
    if (depth + 1 > kMaxImportDepth) {
        problem("imports nest at most " + std::to_string(kMaxImportDepth) + " deep");
        return;
    }
    // Every file read so far counts, including those that turned out to have errors.
    if (mFiles.size() >= kMaxLoadedFiles) {
        problem("a definition reads at most " + std::to_string(kMaxLoadedFiles) +
                " files with its imports");
        return;
    }
    std::string why;
    // Recursion: the new file is loaded while this importer is still on mStack.
    const File* file = loadFile(path, identity, depth + 1, &why);
    if (file == nullptr)
        problem("cannot read " + quoted + ": " + why);
    else if (!file->sound)
        problem(quoted + " has errors");
    else
        import->file = &file->definition;
}

std::string Loader::find(const std::string& importer, const std::string& path) const {
    std::error_code error;
    // Relative to the importing file's directory. If the import is an absolute path, operator/
    // yields that path unchanged.
    std::filesystem::path beside = std::filesystem::path(importer).parent_path() / path;
    // The error_code only keeps is_regular_file from throwing; a failed check counts as not found.
    if (std::filesystem::is_regular_file(beside, error))
        return beside.string();
    // Include directories are searched in the order given, and the first match wins.
    for (const std::string& directory : mIncludeDirs) {
        std::filesystem::path candidate = std::filesystem::path(directory) / path;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return {};
}

void Loader::checkPackages() {
    // "package.Name" -> the file declaring it, and how (for a generated class)
    std::map<std::string, std::pair<const File*, std::string>> declared;
    for (const std::unique_ptr<File>& file : mFiles) {
        // The key is the package name joined by "." and then a ".", so the same name in two
        // different packages never collides.
        const std::string package = file->definition.packageName(".") + ".";
        std::vector<Diagnostic> problems;
        // `how`: " (generated for IName)" for a class generated for an interface.
        auto declare = [&](const std::string& name, Location where, const std::string& how) {
            // try_emplace keeps the first declaration. A later one under the same key from another
            // file is reported at the later location, naming the earlier file; a repeat within one
            // file is not reported here.
            auto [it, added] = declared.try_emplace(package + name, file.get(), how);
            const auto& [other, otherHow] = it->second;
            if (added || other == file.get())
                return;
            std::string message = "'" + package;
            message += name;
            message += "'";
            message += how;
            message += " is also declared in \"";
            message += other->path;
            message += "\"";
            message += otherHow;
            problems.push_back({where, message + ", of the same package"});
        };
        for (const Record& record : file->definition.records)
            declare(record.name, record.where, "");
        for (const Interface& interface : file->definition.interfaces) {
            declare(interface.name, interface.where, "");
            // The classes generated for it are names of the package too.
            for (const char* suffix : {"Client", "Service"})
                declare(classStem(interface.name) + suffix, interface.where,
                        " (generated for " + interface.name + ")");
        }
        // Formatted per file, so each message carries the path of the file holding the later
        // declaration.
        mErrors += formatDiagnostics(file->path, problems);
    }
}

}  // namespace ifgen
