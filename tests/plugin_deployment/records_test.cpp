#include "plugin_deployment/records.h"

#include "rpc/values/dictionary.h"
#include "tests/plugin_deployment/host_bytes.h"
#include "tests/rpc/encoding.h"

namespace {

using namespace plugin_deployment;
using namespace test;

TEST(Records, TravelCountedWithModeWord1AndPlainWith2) {
    ExpectTravelsAs(version_record{}, kOwnVersion);
    ExpectTravelsAs(version_record{}, "01000000 35000000 00000000 0A000000", 2);

    const std::string flag = "21000000 'ms_diduv_highest_protocol_version' 01 01000000 02000000";
    ExpectTravelsAs(highest_protocol_version_flag, "03000000" + flag);
    ExpectTravelsAs(highest_protocol_version_flag, flag, 2);

    const webtypes::dictionary<hardware_info> hardware{{{"c", 4}, {{{"g", "d"}}}, {1.0}}};
    ExpectTravelsAs(
        hardware,
        "03000000 02000000 01000000 'c' 04000000"
        "01000000 01000000 02000000 01000000 'g' 01000000 'd' 01000000 000000000000F03F");
    ExpectTravelsAs(hardware,
                    "01000000 'c' 04000000 01000000 01000000 'g' 01000000 'd' 000000000000F03F", 2);
}

TEST(Package, ItsOwnVersionNeverTravels) {
    const package sent{"abc", {9, 9, 9, 9}, "v", "u", "i", "p"};
    ExpectTravelsAs(install_package{sent, {1, 2, 3, 4}}, kPackage);
    EXPECT_EQ(to_string(Decode<install_package>(Hex(kPackage)).value()),
              "{abc, {0.0.0.0}, v, u, i, p}");
}

TEST(Records, VersionsAreEqualOnlyInAllFourFields) {
    const version_record own;
    EXPECT_TRUE(reflection::version_equal(own, version_record{}));
    for (const version_record other : {version_record{0, 53, 0, 10}, version_record{1, 0, 0, 10},
                                       version_record{1, 53, 1, 10}, version_record{1, 53, 0, 0}}) {
        EXPECT_FALSE(reflection::version_equal(own, other));
        EXPECT_FALSE(reflection::version_equal(other, own));
    }
}

}  // namespace
