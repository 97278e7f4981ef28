// The device library's module classes. Each object stands for one module on
// the process's simulated bench; every operation becomes one library_call().
#include <libtavrix/pwm.h>
#include <libtavrix/rel.h>
#include <libtavrix/tavrix_modul.h>

#include "process_bench.h"

using tavrix_sim::Access;
using tavrix_sim::Answer;
using tavrix_sim::Kind;
using tavrix_sim::ModuleRef;
using tavrix_sim::Op;

namespace {

// Constant-initialised, so module objects built before main in other source files already find it
// at 0. The constructor below raises it, and the destructors in this file do not lower it.
int module_count = 0;

// For operations that hand nothing back but a code; any value in the answer is dropped.
int run(const ModuleRef& ref, Op op, __uint8_t index = 0, __uint16_t value = 0) {
    return tavrix_sim::library_call(ref, Access{op, index, value}).code;
}

// The buffer changes when the answer carries a value, whatever the code says: a refused register
// read returns 1 and still stores 0x8000. Without a value, or with a null buffer, nothing is
// written and the code is returned all the same.
int read_word(const ModuleRef& ref, Op op, __uint8_t index, __uint16_t* buffer) {
    const Answer answer = tavrix_sim::library_call(ref, Access{op, index, 0});
    if (answer.buffer && buffer) {
        *buffer = *answer.buffer;
    }
    return answer.code;
}

// Follows the same rule as read_word(), with any nonzero value read as true. A refused bit read
// carries no value, so the caller's bool keeps what it held before.
int read_bit(const ModuleRef& ref, Op op, __uint8_t index, bool* buffer) {
    const Answer answer = tavrix_sim::library_call(ref, Access{op, index, 0});
    if (answer.buffer && buffer) {
        *buffer = *answer.buffer != 0;
    }
    return answer.code;
}

}  // namespace

// Running stays false until init() returns 0. The logger is kept as a plain pointer: it may be
// null, and otherwise has to live as long as errors may be reported through it.
TavrixModule::TavrixModule(const std::string& type, int modNr, TavrixLogger* logger)
    : Running(false), MLogger(logger), ModuleInfo{type, modNr, 1} {
    ++module_count;
}

// One count for modules of every kind; RelayModuleCount below counts relay modules apart.
int TavrixModule::get_ModuleCount() { return module_count; }

// The device interface fixes these two signatures, string by value.
// cppcheck-suppress passedByValue
int TavrixModule::ModuleError(int code, int reg, std::string text) {  // NOLINT(performance-unnecessary-value-param)
    // Logs at level 3, which the logger names ERROR. With toConsole false, the logger's own
    // console switch decides whether the line appears. Module 0 of type AIO and register 9 give
    // "AIO 0 register 9: " and then the text.
    if (MLogger) {
        MLogger->Log(3, ModuleInfo.Type + " " + std::to_string(ModuleInfo.ModNr) + " register " +
                            std::to_string(reg) + ": " + text,
                     false);
    }
    // Handed back unchanged, with or without a logger, so a caller can report and return in one
    // statement.
    return code;
}

// cppcheck-suppress passedByValue
int TavrixModule::WriteError(int code, std::string text) {  // NOLINT(performance-unnecessary-value-param)
    // As in ModuleError(), but for errors that belong to no single register.
    if (MLogger) {
        MLogger->Log(3, ModuleInfo.Type + " " + std::to_string(ModuleInfo.ModNr) + ": " + text, false);
    }
    return code;
}

// The nine operations of a module class, all alike but for the module they
// name; REF is an expression giving the object's ModuleRef.
#define TAVRIX_SIM_MODULE_OPERATIONS(Class, REF)                                                   \
    int Class::init() {                                                                            \
        const int result = run(REF, Op::Init);                                                     \
        Running = result == 0;                                                                     \
        return result;                                                                             \
    }                                                                                              \
    int Class::ConnectionTest() { return run(REF, Op::ConnectionTest); }                           \
    int Class::get_InputBit(__uint8_t bit, bool* state) {                                          \
        return read_bit(REF, Op::GetInputBit, bit, state);                                         \
    }                                                                                              \
    int Class::set_OutputBit(__uint8_t bit, bool state) {                                          \
        return run(REF, Op::SetOutputBit, bit, state ? 1 : 0);                                     \
    }                                                                                              \
    int Class::get_OutputBit(__uint8_t bit, bool* state) {                                         \
        return read_bit(REF, Op::GetOutputBit, bit, state);                                        \
    }                                                                                              \
    int Class::get_InputRegister(__uint8_t reg, __uint16_t* value) {                               \
        return read_word(REF, Op::GetInputRegister, reg, value);                                   \
    }                                                                                              \
    int Class::set_OutputRegister(__uint8_t reg, __uint16_t value) {                               \
        return run(REF, Op::SetOutputRegister, reg, value);                                        \
    }                                                                                              \
    int Class::get_OutputRegister(__uint8_t reg, __uint16_t* value) {                              \
        return read_word(REF, Op::GetOutputRegister, reg, value);                                  \
    }                                                                                              \
    int Class::StopThreads() {                                                                     \
        Running = false;                                                                           \
        return run(REF, Op::StopThreads);                                                          \
    }

// Modules the library reaches itself, and modules on the I2C bus the object
// was built on.
#define TAVRIX_SIM_REF_WITHOUT_BUS(KIND) (ModuleRef{KIND, ModuleInfo.ModNr, std::nullopt})
// The macro expands inside member functions, so ModuleInfo and I2CBus are those of the object
// making the call.
#define TAVRIX_SIM_REF_ON_BUS(KIND) (ModuleRef{KIND, ModuleInfo.ModNr, I2CBus})

// The base class is built first, so ModuleInfo is already filled in when the Construct call reads
// it. A constructor has no return value, so the code is dropped.
Aio_Module::Aio_Module(int modNr, TavrixLogger* logger) : TavrixModule("AIO", modNr, logger) {
    run(TAVRIX_SIM_REF_WITHOUT_BUS(Kind::Aio), Op::Construct);
}
// ModuleInfo belongs to the base class, which is destroyed after this body, so the call can still
// name the module.
Aio_Module::~Aio_Module() { run(TAVRIX_SIM_REF_WITHOUT_BUS(Kind::Aio), Op::Destroy); }
TAVRIX_SIM_MODULE_OPERATIONS(Aio_Module, TAVRIX_SIM_REF_WITHOUT_BUS(Kind::Aio))

TemperatureModule::TemperatureModule(unsigned char modNr, TavrixLogger* logger)
    : TavrixModule("TEMP", modNr, logger) {
    // ModuleInfo holds the number, widened from unsigned char, so the call names modules 0 to 255.
    run(TAVRIX_SIM_REF_WITHOUT_BUS(Kind::Temperature), Op::Construct);
}
TemperatureModule::~TemperatureModule() { run(TAVRIX_SIM_REF_WITHOUT_BUS(Kind::Temperature), Op::Destroy); }
TAVRIX_SIM_MODULE_OPERATIONS(TemperatureModule, TAVRIX_SIM_REF_WITHOUT_BUS(Kind::Temperature))

int RelayModule::RelayModuleCount = 0;

// The destructor is the header's own, so a relay module's end is not seen here.
RelayModule::RelayModule(int bus, unsigned char modNr, TavrixLogger* logger)
    : TavrixModule("REL", modNr, logger), I2CBus(bus) {
    // Counted on top of the base class's count: one relay module raises both.
    ++RelayModuleCount;
    // I2CBus is set in the initialiser list, so this first call already carries the bus handle.
    run(TAVRIX_SIM_REF_ON_BUS(Kind::Relay), Op::Construct);
}
TAVRIX_SIM_MODULE_OPERATIONS(RelayModule, TAVRIX_SIM_REF_ON_BUS(Kind::Relay))

PwmModule::PwmModule(int bus, int modNr, TavrixLogger* logger, int frequency)
    : TavrixModule("PWM", modNr, logger), I2CBus(bus), Frequency(frequency) {
    // The access carries 16 bits, so a frequency outside 0 to 65535 is sent as 0. A plain cast
    // would wrap instead and turn 70000 into 4464. The Frequency member keeps the number as it was
    // given.
    const auto kept = frequency < 0 || frequency > 0xFFFF ? 0 : frequency;
    run(TAVRIX_SIM_REF_ON_BUS(Kind::Pwm), Op::Construct, 0, static_cast<__uint16_t>(kept));
}
PwmModule::~PwmModule() { run(TAVRIX_SIM_REF_ON_BUS(Kind::Pwm), Op::Destroy); }
TAVRIX_SIM_MODULE_OPERATIONS(PwmModule, TAVRIX_SIM_REF_ON_BUS(Kind::Pwm))
