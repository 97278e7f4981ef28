// Factory acceptance test of the temperature module: connection test and
// initialisation.
#include <gtest/gtest.h>

#include <libtavrix/tavrix_modul.h>

TemperatureModule Testmodul0(0, nullptr);

TEST(Connection_Test, Modul_1) {
    ASSERT_EQ(Testmodul0.ConnectionTest(),0);
    ASSERT_EQ(Testmodul0.init(),0);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
