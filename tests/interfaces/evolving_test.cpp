// A client of one version of evolving.ovi against the service of the other, as
// the compatibility rules say they work together: built from evolving_v1.ovi
// (EVOLVING_VERSION 1) it calls the newer service, from evolving_v2.ovi the older.
#include <gtest/gtest.h>

#include "test_support.h"
#if EVOLVING_VERSION == 1
#include "evolving_v1.ovi.h"
#else
#include "evolving_v2.ovi.h"
#endif

using namespace orvex::test;
using namespace orvex::evolving;
using namespace platform;

namespace {

TEST(EvolvingInterface, AClientAndAServiceOfTheOtherVersionWorkTogether) {
    TestPlatform platform;
    ASSERT_TRUE(platform.ready());
    platform.startHost({ORVEX_OTHER_SERVICE});
    ASSERT_TRUE(platform.waitForService("shapes"));
    ShapesClient shapes(platform.manager()->findService(String16("shapes")));

    Shape shape;
    shape.sides = 3;
    shape.name = String16("triangle");
#if EVOLVING_VERSION == 2
    shape.area = 2.5;  // a field the older service does not know: it skips it
    shape.tags = {String16("mine")};
#endif
    Shape same;
    int32_t version = 0;
    ASSERT_EQ(shapes.echo(shape, &same, &version), STATUS_OK);
    EXPECT_EQ(version, 3 - EVOLVING_VERSION);
    EXPECT_EQ(same.sides, 3);
    EXPECT_EQ(same.name, shape.name);
#if EVOLVING_VERSION == 2
    // Back from the older service, the fields it does not know are at their defaults.
    EXPECT_EQ(same.area, 0.0);
    EXPECT_TRUE(same.tags.empty());
    // A method the older service does not have.
    Shape bigger;
    EXPECT_EQ(shapes.grow(shape, 1, &bigger), STATUS_UNKNOWN_CODE);
#endif
}

#if EVOLVING_VERSION == 1
TEST(EvolvingInterface, TheGeneratorTellsWhichWayTheVersionsFit) {
    const std::string dir = ORVEX_DEFINITIONS;
    RunResult forward = runProcess(
        {ORVEX_IFGEN, "--compatible", dir + "/evolving_v1.ovi", dir + "/evolving_v2.ovi"});
    EXPECT_EQ(forward.status, 0) << forward.err;
    RunResult back = runProcess(
        {ORVEX_IFGEN, "--compatible", dir + "/evolving_v2.ovi", dir + "/evolving_v1.ovi"});
    EXPECT_EQ(back.status, 1);
    EXPECT_NE(back.err.find("evolving_v2.ovi:16:5: error: method grow (code 2) was removed"),
              std::string::npos)
        << back.err;
}
#endif

}  // namespace
