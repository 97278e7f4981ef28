// Relay module: eight coils, configuration register (output 0) and relay
// register (output 1).
#ifndef LIBTAVRIX_REL_H
#define LIBTAVRIX_REL_H

#include "tavrix_modul.h"

// I2C addresses of relay modules 0 to 3.
static const __uint8_t RelayAdressMap[4] = {0x20, 0x22, 0x24, 0x26};

class RelayModule : public TavrixModule {
public:
    // One count shared by all relay module objects. It is only declared here, so exactly one
    // source file has to define it.
    static int RelayModuleCount;

    RelayModule(int bus, unsigned char modNr, TavrixLogger* logger);
    // Takes this object off the shared count, so the count follows object lifetime and not whether
    // init succeeded.
    ~RelayModule() override { RelayModuleCount--; }

    int init() override;
    int ConnectionTest() override;
    int get_InputBit(__uint8_t bit, bool* state) override;
    int set_OutputBit(__uint8_t bit, bool state) override;
    int get_OutputBit(__uint8_t bit, bool* state) override;
    int get_InputRegister(__uint8_t reg, __uint16_t* value) override;
    int set_OutputRegister(__uint8_t reg, __uint16_t value) override;
    int get_OutputRegister(__uint8_t reg, __uint16_t* value) override;
    int StopThreads() override;

protected:
    // Handle of the kind i2c_open returns, where -1 stands for a failed open.
    int I2CBus;
};

#endif
