// Factory acceptance test of the relay module: bring-up, the eight coils,
// the configuration register and the relay register. The test cases share
// one module object and run in source order.
#include <gtest/gtest.h>

#include <libtavrix/grund.h>
#include <libtavrix/rel.h>

// The bus handle is not examined; an unusable bus shows in the first test.
int I2Cbus = i2c_open("/dev/i2c-1");
RelayModule Testmodul0(I2Cbus, 0, nullptr);

TEST(Connection_Test, Modul_1) {
    ASSERT_EQ(Testmodul0.ConnectionTest(),0);
    ASSERT_EQ(Testmodul0.init(),0);
}

TEST(Write_Output_Coil, Write_1) {
    bool Status = true;
    for (__uint8_t i = 0; i <= 7; i++) {
        ASSERT_EQ(Testmodul0.set_OutputBit(i,Status),0);
    }
}

TEST(Write_Output_Coil, Write_0) {
    bool Status = false;
    for (__uint8_t i = 0; i <= 7; i++) {
        ASSERT_EQ(Testmodul0.set_OutputBit(i,Status),0);
    }
}

// The configuration register keeps only its low four bits.
TEST(Write_Read_Output_Register, Set_Config_inversion) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0xFF),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x0F);
}

TEST(Write_Read_Output_Register, Set_Relais) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(1,0xFF),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(1,&Data),0);
    ASSERT_EQ(Data,0xFF);
}

TEST(Write_Read_Output_Register, Set_Config_normal) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x00),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x00);
}

TEST(Write_Read_Output_Register, Set_All_Relais) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(1,0xFF),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(1,&Data),0);
    ASSERT_EQ(Data,0xFF);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
