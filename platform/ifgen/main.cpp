// orvex-ifgen: reads an interface definition (*.ovi) and writes its C++, or checks
// a definition, or checks that a new version of one is compatible with the old.
// See man orvex-ifgen(1).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compatibility.h"
#include "generator.h"
#include "imports.h"

namespace {

// Exit statuses returned by main and by the helpers below.
constexpr int kExitOk = 0;
constexpr int kExitInvalid = 1;  // the definition has errors, or the versions do not fit
constexpr int kExitUsage = 2;    // bad arguments, or a file that cannot be read or written

const char* const kUsage =
    "usage: orvex-ifgen [OPTIONS] FILE.ovi      write FILE.ovi.h and FILE.ovi.cpp\n"
    "       orvex-ifgen [-I DIR]... --check FILE.ovi\n"
    "                                           only check the definition\n"
    "       orvex-ifgen [-I DIR]... --compatible OLD.ovi NEW.ovi\n"
    "                                           check that NEW can replace OLD\n"
    "options: -o DIR           write the files into DIR\n"
    "         -I DIR           look for imported files in DIR too (repeatable)\n"
    "         --depfile FILE   write FILE: the generated files depend on every file read\n";

// Reads the whole file. A failed open returns false, which writeFile takes as "no old text".
bool readFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return !in.bad();
}

// Writes only when the text changed, so a build does not recompile what is the same.
bool writeFile(const std::string& path, const std::string& text) {
    // A missing or unreadable output falls through to a fresh write.
    std::string old;
    if (readFile(path, &old) && old == text)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The stream state after close reflects failures of both the write and the flush.
    return static_cast<bool>(out);
}

// Only '/' separates directories here.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Options {
    std::vector<std::string> includeDirs;
    std::string directory;
    std::string depfile;
};

// Reads and checks `path` with its imports; prints their problems. kExitOk,
// kExitInvalid or kExitUsage.
int load(const std::string& path, ifgen::Loader* loader) {
    std::string errors;
    const ifgen::LoadStatus status = loader->load(path, &errors);
    // An unreadable top-level file is a usage problem, exit 2, not an invalid definition; its
    // message gets the tool's name as prefix.
    if (status == ifgen::LoadStatus::Unreadable) {
        std::fprintf(stderr, "orvex-ifgen: %s", errors.c_str());
        return kExitUsage;
    }
    // Every file's diagnostics are printed, even when the root itself parsed; the text may be
    // empty.
    std::fputs(errors.c_str(), stderr);
    return status == ifgen::LoadStatus::Ok ? kExitOk : kExitInvalid;
}

// "a b" -> "a\\ b": a path in a depfile's make syntax.
std::string depfilePath(const std::string& path) {
    std::string text;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            text += '\\';
        text += c == '$' ? "$$" : std::string(1, c);
    }
    return text;
}

int generate(const std::string& path, const Options& options) {
    ifgen::Loader loader(options.includeDirs);
    if (int status = load(path, &loader); status != kExitOk)
        return status;
    // Valid only because load returned Ok.
    ifgen::Definition& definition = loader.root();
    const std::string header = ifgen::headerNameOf(path);
    // If the header is "x.ovi.h", the stem is "x" and the source becomes "x.ovi.cpp".
    const std::string stem = header.substr(0, header.size() - 6);  // less ".ovi.h"
    // The describe-text limit applies only to files that declare interfaces.
    if (!definition.interfaces.empty()) {
        const size_t units = ifgen::utf16Units(ifgen::describeText(definition));
        if (units > ifgen::kMaxDescribeUnits) {
            std::fprintf(stderr,
                         "%s:1:1: error: the text services answer with, this file's and its "
                         "imports', is %zu UTF-16 units: at most %zu\n",
                         path.c_str(), units, ifgen::kMaxDescribeUnits);
            return kExitInvalid;
        }
    }
    // Changed after the size check and before generation; the loader keeps the paths as found,
    // which the depfile lists.
    definition.path = baseName(path);  // the generated files name the file, not where it was
    const std::string prefix = options.directory.empty() ? "" : options.directory + "/";
    // Written in order: header, source, then an optional depfile. Writing stops at the first file
    // that fails.
    std::vector<std::pair<std::string, std::string>> outputs = {
        {prefix + header, ifgen::generateHeader(definition)},
        {prefix + stem + ".ovi.cpp", ifgen::generateSource(definition, header)}};
    if (!options.depfile.empty()) {
        // A make rule: both outputs depend on every file the loader read, the root first.
        std::string rule =
            depfilePath(outputs[0].first) + " " + depfilePath(outputs[1].first) + ":";
        for (const std::string& file : loader.files())
            rule += " " + depfilePath(file);
        outputs.emplace_back(options.depfile, rule + "\n");
    }
    for (const auto& [name, text] : outputs) {
        if (!writeFile(name, text)) {
            // errno is still the one left by the failed write or close in writeFile.
            std::fprintf(stderr, "orvex-ifgen: cannot write %s: %s\n", name.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
    }
    return kExitOk;
}

// Two loaders, because each load() clears its loader and each root points into its own loader,
// which must stay alive.
int compatible(const std::string& olderPath, const std::string& newerPath, const Options& options) {
    ifgen::Loader older(options.includeDirs);
    ifgen::Loader newer(options.includeDirs);
    // The older definition is loaded first; if it fails, the newer one is never read.
    if (int status = load(olderPath, &older); status != kExitOk)
        return status;
    if (int status = load(newerPath, &newer); status != kExitOk)
        return status;
    const std::vector<std::string> problems =
        ifgen::compatibilityProblems(older.root(), newer.root());
    for (const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    return problems.empty() ? kExitOk : kExitInvalid;
}

// Takes the options out of `args`, leaving the command and its files in *rest;
// false for an unknown option or one without its value.
bool parseOptions(const std::vector<std::string>& args, Options* options,
                  std::vector<std::string>* rest) {
    // Options may appear anywhere among the positional arguments.
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        const bool valued = arg == "-I" || arg == "-o" || arg == "--depfile";
        // A valued option given last has no value, so the whole command line is refused.
        if (valued && i + 1 == args.size())
            return false;
        if (arg == "-I")
            options->includeDirs.push_back(args[++i]);
        else if (arg == "-o")
            options->directory = args[++i];
        else if (arg == "--depfile")
            options->depfile = args[++i];
        else if (arg[0] == '-' && arg != "--check" && arg != "--compatible")
            return false;
        else
            rest->push_back(arg);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // args leaves out the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Options options;
    std::vector<std::string> rest;
    const bool valid = parseOptions(args, &options, &rest);
    // Generating means exactly one positional argument that does not start with '-'; a lone
    // "--check" is not.
    const bool generating = valid && rest.size() == 1 && rest[0][0] != '-';
    // -o and --depfile belong only to generating; with --check or --compatible they lead to the
    // usage text.
    const bool writes = !options.directory.empty() || !options.depfile.empty();
    if (generating)
        return generate(rest[0], options);
    if (valid && !writes && rest.size() == 2 && rest[0] == "--check") {
        ifgen::Loader loader(options.includeDirs);
        return load(rest[1], &loader);
    }
    if (valid && !writes && rest.size() == 3 && rest[0] == "--compatible")
        return compatible(rest[1], rest[2], options);
    // Anything not matched above prints the usage to stderr with exit 2.
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
