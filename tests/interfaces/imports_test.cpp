// Definitions that import others, through the loader on files of a temporary
// directory: what a file sees of its imports, the errors of loading, the text a
// service answers with, and the depfile orvex-ifgen writes.
#include <gtest/gtest.h>

#include <fstream>

#include "compatibility.h"
#include "generator.h"
#include "imports.h"
#include "platform/interface.h"
#include "test_support.h"

using namespace ifgen;
using namespace orvex::test;

namespace {

// The generator refuses a describe text the platform would not send.
static_assert(kMaxDescribeUnits == platform::kMaxDefinitionUnits);

class Imports : public ::testing::Test {
  protected:
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir.path(name)) << text;
    }
    // The errors of loading `name`, with the directory left out of the paths.
    std::string errorsOf(const std::string& name) {
        std::string errors;
        loader.load(dir.path(name), &errors);
        const std::string prefix = dir.path() + "/";
        for (size_t at = errors.find(prefix); at != std::string::npos; at = errors.find(prefix))
            errors.erase(at, prefix.size());
        return errors;
    }

    TempDir dir{"orvex-imports"};
    Loader loader;
};

TEST_F(Imports, AFileUsesTheTypesOfItsDirectImportsByTheirOwnPackage) {
    write("shapes.ovi", "package geo;\nrecord P { i32 x; }\ninterface IQ {}\n");
    write("a.ovi",
          "package app;\nimport \"shapes.ovi\";\n"
          "record R { list<P> ps; }\ninterface I { method m(R r, IQ q) = 1; }\n");
    ASSERT_EQ(errorsOf("a.ovi"), "");
    const std::string header = generateHeader(loader.root());
    EXPECT_NE(header.find("#include \"shapes.ovi.h\""), std::string::npos);
    EXPECT_NE(header.find("std::vector<::geo::P> ps;"), std::string::npos) << header;
    EXPECT_NE(header.find("const ::geo::QClient& q"), std::string::npos) << header;
    // The imported file's own code is not generated again.
    EXPECT_EQ(generateSource(loader.root(), "a.ovi.h").find("status_t writeP("), std::string::npos);
    // An imported type is checked as a local one.
    write("b.ovi", "package app;\nimport \"shapes.ovi\";\nrecord S { P? p; }\n");
    EXPECT_EQ(errorsOf("b.ovi"),
              "b.ovi:3:12: error: only strings and object references may be absent ('?')\n");
}

TEST_F(Imports, NamesAreThoseOfTheFileAndItsDirectImportsEachDeclaredOnce) {
    write("c.ovi", "package c;\nrecord C { i32 x; }\n");
    write("d.ovi", "package d;\nrecord C { i64 x; }\n");
    write("b.ovi", "package b;\nimport \"c.ovi\";\nrecord B { C c; }\n");
    write("transitive.ovi", "package a;\nimport \"b.ovi\";\nrecord A { B b; C c; }\n");
    EXPECT_EQ(errorsOf("transitive.ovi"),
              "transitive.ovi:3:17: error: no record or interface is named 'C'\n");
    write("both.ovi", "package a;\nimport \"c.ovi\";\nimport \"d.ovi\";\nrecord A { C c; }\n");
    EXPECT_EQ(errorsOf("both.ovi"),
              "both.ovi:4:12: error: 'C' is declared in both \"c.ovi\" and "
              "\"d.ovi\": import only one\n");
    write("local.ovi", "package a;\nimport \"c.ovi\";\nrecord C { i32 y; }\n");
    EXPECT_EQ(errorsOf("local.ovi"),
              "local.ovi:3:1: error: 'C' is also declared in \"c.ovi\", "
              "which this file imports\n");
    // Not visible, but in the same package: both would be c::C in C++.
    write("same.ovi", "package c;\nimport \"b.ovi\";\nrecord C { i32 y; }\n");
    EXPECT_EQ(errorsOf("same.ovi"),
              "c.ovi:2:1: error: 'c.C' is also declared in \"same.ovi\", of the same package\n");
    // So are the classes generated for an interface.
    write("client.ovi", "package c;\nrecord CounterClient { i32 n; }\n");
    write("counter.ovi", "package c;\nimport \"client.ovi\";\ninterface ICounter {}\n");
    EXPECT_EQ(errorsOf("counter.ovi"),
              "client.ovi:2:1: error: 'c.CounterClient' is also declared in \"counter.ovi\" "
              "(generated for ICounter), of the same package\n");
}

TEST_F(Imports, AFileThatCannotBeLoadedIsReportedAtItsImport) {
    write("missing.ovi", "package a;\nimport \"none.ovi\";\n");
    EXPECT_EQ(errorsOf("missing.ovi"),
              "missing.ovi:2:1: error: cannot find \"none.ovi\" beside "
              "this file or in an include directory (-I)\n");
    write("x.ovi", "package x;\nimport \"y.ovi\";\n");
    write("y.ovi", "package y;\nimport \"x.ovi\";\n");
    EXPECT_EQ(errorsOf("x.ovi"),
              "y.ovi:2:1: error: import cycle: x.ovi -> y.ovi -> x.ovi\n"
              "x.ovi:2:1: error: \"y.ovi\" has errors\n");
    write("ok.ovi", "package ok;\n");
    write("twice.ovi", "package t;\nimport \"ok.ovi\";\nimport \"./ok.ovi\";\n");
    EXPECT_EQ(errorsOf("twice.ovi"),
              "twice.ovi:3:1: error: \"./ok.ovi\" is imported twice: also on line 2\n");
    // A chain deeper than the bound stops there.
    for (size_t i = 0; i <= kMaxImportDepth + 1; i++) {
        const std::string next = "deep" + std::to_string(i + 1) + ".ovi";
        write("deep" + std::to_string(i) + ".ovi", "package p;\nimport \"" + next + "\";\n");
    }
    EXPECT_NE(errorsOf("deep0.ovi").find("deep16.ovi:2:1: error: imports nest at most 16 deep"),
              std::string::npos);
    // So does a load that would read more files than its bound.
    std::string wide = "package w;\n";
    for (size_t i = 0; i < kMaxLoadedFiles; i++) {
        write("wide" + std::to_string(i) + ".ovi", "package w" + std::to_string(i) + ";\n");
        wide += "import \"wide" + std::to_string(i) + ".ovi\";\n";
    }
    write("wide.ovi", wide);
    EXPECT_EQ(errorsOf("wide.ovi"), "wide.ovi:" + std::to_string(kMaxLoadedFiles + 1) +
                                        ":1: error: a definition reads at most 64 files "
                                        "with its imports\n");
}

// A diamond: the text names every file once, each after a line naming it.
TEST_F(Imports, TheDescribeTextHoldsEveryImportedFileOnce) {
    write("base.ovi", "package base;\nrecord Id { i64 v; }\n");
    write("left.ovi", "package left;\nimport \"base.ovi\";\n");
    write("right.ovi", "package right;\nimport \"base.ovi\";\n");
    write("top.ovi", "package top;\nimport \"left.ovi\";\nimport \"right.ovi\";");
    ASSERT_EQ(errorsOf("top.ovi"), "");
    EXPECT_EQ(describeText(loader.root()),
              "package top;\nimport \"left.ovi\";\nimport \"right.ovi\";\n"
              "// imported: \"left.ovi\"\npackage left;\nimport \"base.ovi\";\n"
              "// imported: \"base.ovi\"\npackage base;\nrecord Id { i64 v; }\n"
              "// imported: \"right.ovi\"\npackage right;\nimport \"base.ovi\";\n");
}

// Each file within its own bound, the two together past what a service may answer.
TEST_F(Imports, TheGeneratorRefusesADescribeTextPastTheBound) {
    const std::string comment = "//" + std::string(kMaxDescribeUnits / 2, 'x') + "\n";
    write("big.ovi", comment + "package big;\n");
    write("api.ovi", comment + "package api;\nimport \"big.ovi\";\ninterface I {}\n");
    const RunResult run = runProcess({ORVEX_IFGEN, "-o", dir.path(), dir.path("api.ovi")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("UTF-16 units: at most 262144"), std::string::npos) << run.err;
}

// A record keeps its wire form whichever file declares it.
TEST_F(Imports, ANewVersionOfAnImportedRecordIsComparedAsALocalOne) {
    write("ids1.ovi", "package ids;\nrecord Id { i64 v; }\n");
    write("ids2.ovi", "package ids;\nrecord Id { i32 v; }\n");
    write("old.ovi", "package u;\nimport \"ids1.ovi\";\ninterface I { method m(Id id) = 1; }\n");
    write("new.ovi", "package u;\nimport \"ids2.ovi\";\ninterface I { method m(Id id) = 1; }\n");
    ASSERT_EQ(errorsOf("old.ovi"), "");
    Loader newer;
    std::string errors;
    ASSERT_EQ(newer.load(dir.path("new.ovi"), &errors), LoadStatus::Ok) << errors;
    EXPECT_EQ(compatibilityProblems(loader.root(), newer.root()),
              std::vector<std::string>{dir.path("ids2.ovi") +
                                       ":2:13: error: record Id: 'v' was i64 and is now i32"});
}

// orvex-ifgen finds an import in a -I directory, and lists every file it read.
TEST_F(Imports, TheDepfileListsTheImportsFoundInIncludeDirectories) {
    TempDir shared{"orvex-imports-shared"};
    std::ofstream(shared.path("ids.ovi")) << "package ids;\nrecord Id { i64 v; }\n";
    write("user.ovi",
          "package user;\nimport \"ids.ovi\";\ninterface IUser { method m(Id id) = 1; }\n");
    const RunResult run = runProcess({ORVEX_IFGEN, "-I", shared.path(), "--depfile",
                                      dir.path("user.d"), "-o", dir.path(), dir.path("user.ovi")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.path("user.d")),
              dir.path("user.ovi.h") + " " + dir.path("user.ovi.cpp") + ": " +
                  dir.path("user.ovi") + " " + shared.path("ids.ovi") + "\n");
}

}  // namespace
