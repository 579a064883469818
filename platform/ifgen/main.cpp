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
#include "parser.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInvalid = 1;  // the definition has errors, or the versions do not fit
constexpr int kExitUsage = 2;    // bad arguments, or a file that cannot be read or written

const char* const kUsage =
    "usage: orvex-ifgen [-o DIR] FILE.ovi       write DIR/FILE.ovi.h and DIR/FILE.ovi.cpp\n"
    "       orvex-ifgen --check FILE.ovi        only check the definition\n"
    "       orvex-ifgen --compatible OLD.ovi NEW.ovi\n"
    "                                           check that NEW can replace OLD\n";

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
    std::string old;
    if (readFile(path, &old) && old == text)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads and checks `path`; prints its problems. kExitOk, kExitInvalid or kExitUsage.
int load(const std::string& path, ifgen::Definition* out) {
    std::string text;
    if (!readFile(path, &text)) {
        std::fprintf(stderr, "orvex-ifgen: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return kExitUsage;
    }
    const std::vector<ifgen::Diagnostic> errors = ifgen::parseDefinition(path, text, out);
    if (!errors.empty()) {
        std::fputs(ifgen::formatDiagnostics(path, errors).c_str(), stderr);
        return kExitInvalid;
    }
    return kExitOk;
}

int generate(const std::string& path, const std::string& directory) {
    ifgen::Definition definition;
    if (int status = load(path, &definition); status != kExitOk)
        return status;
    std::string stem = baseName(path);
    if (stem.size() > 4 && stem.ends_with(".ovi"))
        stem.resize(stem.size() - 4);
    definition.path = baseName(path);  // the generated files name the file, not where it was
    const std::string header = stem + ".ovi.h";
    const std::string prefix = directory.empty() ? "" : directory + "/";
    for (const auto& [name, text] :
         {std::pair{header, ifgen::generateHeader(definition)},
          std::pair{stem + ".ovi.cpp", ifgen::generateSource(definition, header)}}) {
        if (!writeFile(prefix + name, text)) {
            std::fprintf(stderr, "orvex-ifgen: cannot write %s%s: %s\n", prefix.c_str(),
                         name.c_str(), std::strerror(errno));
            return kExitUsage;
        }
    }
    return kExitOk;
}

int compatible(const std::string& olderPath, const std::string& newerPath) {
    ifgen::Definition older;
    ifgen::Definition newer;
    if (int status = load(olderPath, &older); status != kExitOk)
        return status;
    if (int status = load(newerPath, &newer); status != kExitOk)
        return status;
    const std::vector<std::string> problems = ifgen::compatibilityProblems(older, newer);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    return problems.empty() ? kExitOk : kExitInvalid;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.size() == 2 && args[0] == "--check") {
        ifgen::Definition definition;
        return load(args[1], &definition);
    }
    if (args.size() == 3 && args[0] == "--compatible")
        return compatible(args[1], args[2]);
    if (args.size() == 1 && args[0][0] != '-')
        return generate(args[0], "");
    if (args.size() == 3 && args[0] == "-o")
        return generate(args[2], args[1]);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
