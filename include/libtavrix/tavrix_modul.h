// Module base class of the device library, and the two module classes that
// have no header of their own: Aio_Module and TemperatureModule.
#ifndef LIBTAVRIX_TAVRIX_MODUL_H
#define LIBTAVRIX_TAVRIX_MODUL_H

#include <sys/types.h>

#include <string>

#include "tavrix_logger.h"

typedef struct TavrixModulInfo {
    std::string Type;
    int ModNr;
    int Version;
} LM_Info;

// Every operation returns a library code: 0 success, 1 register or bit not
// available (beyond the module or not served in the current channel mode),
// 3 value outside what the register takes (the register keeps its value).
class TavrixModule {
public:
    bool Running;
    TavrixLogger* MLogger;
    LM_Info ModuleInfo;

    virtual ~TavrixModule() {}

    virtual int init() = 0;
    virtual int ConnectionTest() = 0;
    virtual int get_InputBit(__uint8_t bit, bool* state) = 0;
    virtual int set_OutputBit(__uint8_t bit, bool state) = 0;
    virtual int get_OutputBit(__uint8_t bit, bool* state) = 0;
    virtual int get_InputRegister(__uint8_t reg, __uint16_t* value) = 0;
    virtual int set_OutputRegister(__uint8_t reg, __uint16_t value) = 0;
    virtual int get_OutputRegister(__uint8_t reg, __uint16_t* value) = 0;
    virtual int StopThreads() = 0;

    static int get_ModuleCount();
    int ModuleError(int code, int reg, std::string text);
    int WriteError(int code, std::string text);

protected:
    TavrixModule(const std::string& type, int modNr, TavrixLogger* logger);
};

// Analog I/O module: four channels, one 4-bit channel-mode code each in
// output register 0.
class Aio_Module : public TavrixModule {
public:
    Aio_Module(int modNr, TavrixLogger* logger);
    ~Aio_Module() override;

    int init() override;
    int ConnectionTest() override;
    int get_InputBit(__uint8_t bit, bool* state) override;
    int set_OutputBit(__uint8_t bit, bool state) override;
    int get_OutputBit(__uint8_t bit, bool* state) override;
    int get_InputRegister(__uint8_t reg, __uint16_t* value) override;
    int set_OutputRegister(__uint8_t reg, __uint16_t value) override;
    int get_OutputRegister(__uint8_t reg, __uint16_t* value) override;
    int StopThreads() override;
};

class TemperatureModule : public TavrixModule {
public:
    TemperatureModule(unsigned char modNr, TavrixLogger* logger);
    ~TemperatureModule() override;

    int init() override;
    int ConnectionTest() override;
    int get_InputBit(__uint8_t bit, bool* state) override;
    int set_OutputBit(__uint8_t bit, bool state) override;
    int get_OutputBit(__uint8_t bit, bool* state) override;
    int get_InputRegister(__uint8_t reg, __uint16_t* value) override;
    int set_OutputRegister(__uint8_t reg, __uint16_t value) override;
    int get_OutputRegister(__uint8_t reg, __uint16_t* value) override;
    int StopThreads() override;
};

#endif
