// The device library's entry points that the acceptance programs call,
// defined here under their mangled names so that a preloaded copy of this
// library comes first: each forwards to the next definition (the device
// library's) and writes one trace line for the call.
//
// They are plain functions under the member functions' symbol names, not
// member definitions: a constructor or destructor defined in C++ would build
// or destroy the base class and members a second time around the device
// library's own, and a member definition would bring the class's virtual
// table with it (the relay's names a static member of the device library).
// Constructors and destructors return the object's address, as the ARM C++
// ABI has them do; elsewhere the caller ignores it.
#include <cstdint>
#include <cstring>

#include "next_definition.h"
#include "tavrix_sim/access.h"
#include "trace_session.h"

class TavrixLogger;

using tavrix_sim::Access;
using tavrix_sim::Answer;
using tavrix_sim::Kind;
using tavrix_sim::ModuleRef;
using tavrix_sim::Op;
using tavrix_sim::Outcome;

namespace {

// Calls the device library makes on its own objects while it serves a call
// of the program (through its virtual table, say) pass here too: only the
// program's own calls, the outermost ones, are traced.
thread_local int depth = 0;

class Forwarding {
public:
    Forwarding() {
        tavrix_trace::start_session();
        ++depth;
    }
    ~Forwarding() { --depth; }
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;
    bool traced() const { return outermost_ && tavrix_trace::tracing(); }

private:
    bool outermost_ = depth == 0;
};

template <typename Function>
Function next(const char* symbol) {
    return reinterpret_cast<Function>(tavrix_trace::next_definition(symbol));
}

void record(const void* self, Kind kind, const Access& access, const Answer& answer) {
    tavrix_trace::record(tavrix_trace::module_of(self, kind), access, Outcome{answer, ""});
}

using Plain = int (*)(void*);
using WordRead = int (*)(void*, unsigned char, unsigned short*);
using WordWrite = int (*)(void*, unsigned char, unsigned short);
using BitRead = int (*)(void*, unsigned char, bool*);
using BitWrite = int (*)(void*, unsigned char, bool);
using Destructor = void* (*)(void*);

int plain(Plain real, void* self, Kind kind, Op op) {
    const Forwarding call;
    const int code = real(self);
    if (call.traced()) record(self, kind, Access{op}, Answer::returns(code));
    return code;
}

// The caller's own buffer goes to the device library, so the program sees
// exactly what it would without this library. Whether the library wrote it
// cannot be seen when the value stayed the same: the line says what the
// buffer holds after the call, which a replay gives back alike.
int word_read(WordRead real, void* self, Kind kind, Op op, unsigned char reg, unsigned short* buffer) {
    const Forwarding call;
    const int code = real(self, reg, buffer);
    if (call.traced()) {
        record(self, kind, Access{op, reg},
               buffer ? Answer{code, *buffer} : Answer::returns(code));
    }
    return code;
}

int word_write(WordWrite real, void* self, Kind kind, unsigned char reg, unsigned short value) {
    const Forwarding call;
    const int code = real(self, reg, value);
    if (call.traced()) record(self, kind, Access{Op::SetOutputRegister, reg, value}, Answer::returns(code));
    return code;
}

// A bit read goes to a byte that no bool holds: the library writes 0 or 1
// or leaves it, so a left buffer is told from a written one, and the caller
// gets what the library wrote, or keeps its own.
int bit_read(BitRead real, void* self, Kind kind, Op op, unsigned char bit, bool* buffer) {
    constexpr unsigned char kNotWritten = 0x5A;
    const Forwarding call;
    alignas(bool) unsigned char probe = kNotWritten;
    const int code = real(self, bit, buffer ? reinterpret_cast<bool*>(&probe) : nullptr);
    const bool written = buffer && probe != kNotWritten;
    if (written) std::memcpy(buffer, &probe, sizeof(bool));
    if (call.traced()) {
        record(self, kind, Access{op, bit},
               written ? Answer{code, static_cast<std::uint16_t>(probe != 0)} : Answer::returns(code));
    }
    return code;
}

int bit_write(BitWrite real, void* self, Kind kind, unsigned char bit, bool state) {
    const Forwarding call;
    const int code = real(self, bit, state);
    if (call.traced()) record(self, kind, Access{Op::SetOutputBit, bit, state ? std::uint16_t{1} : std::uint16_t{0}},
                              Answer::returns(code));
    return code;
}

void constructed(void* self, const ModuleRef& ref, std::uint16_t argument, bool traced) {
    tavrix_trace::remember_module(self, ref);
    if (traced) tavrix_trace::record(ref, Access{Op::Construct, 0, argument}, Outcome{Answer::returns(0), ""});
}

void* destroy(Destructor real, void* self, Kind kind) {
    const Forwarding call;
    const ModuleRef ref = tavrix_trace::module_of(self, kind);
    void* const result = real(self);
    if (call.traced()) tavrix_trace::record(ref, Access{Op::Destroy}, Outcome{Answer::returns(0), ""});
    tavrix_trace::forget_module(self);
    return result;
}

}  // namespace

#define TAVRIX_TRACE_EXPORT __attribute__((visibility("default")))

// The nine operations of a module class: ID names its functions here,
// MANGLED is the class's name as the symbols spell it ("10Aio_Module").
#define TAVRIX_TRACE_SYMBOL(MANGLED, MEMBER) "_ZN" MANGLED MEMBER
#define TAVRIX_TRACE_OPERATIONS(ID, MANGLED, KIND)                                                        \
    TAVRIX_TRACE_EXPORT int ID##_init(void* self) __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "4initEv"));       \
    int ID##_init(void* self) {                                                                           \
        static const auto real = next<Plain>(TAVRIX_TRACE_SYMBOL(MANGLED, "4initEv"));                   \
        return plain(real, self, KIND, Op::Init);                                                         \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_connection_test(void* self)                                              \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "14ConnectionTestEv"));                                      \
    int ID##_connection_test(void* self) {                                                                \
        static const auto real = next<Plain>(TAVRIX_TRACE_SYMBOL(MANGLED, "14ConnectionTestEv"));         \
        return plain(real, self, KIND, Op::ConnectionTest);                                               \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_stop_threads(void* self)                                                 \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "11StopThreadsEv"));                                         \
    int ID##_stop_threads(void* self) {                                                                   \
        static const auto real = next<Plain>(TAVRIX_TRACE_SYMBOL(MANGLED, "11StopThreadsEv"));            \
        return plain(real, self, KIND, Op::StopThreads);                                                  \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_get_input_bit(void* self, unsigned char bit, bool* state)                \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "12get_InputBitEhPb"));                                      \
    int ID##_get_input_bit(void* self, unsigned char bit, bool* state) {                                  \
        static const auto real = next<BitRead>(TAVRIX_TRACE_SYMBOL(MANGLED, "12get_InputBitEhPb"));       \
        return bit_read(real, self, KIND, Op::GetInputBit, bit, state);                                   \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_set_output_bit(void* self, unsigned char bit, bool state)                \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "13set_OutputBitEhb"));                                      \
    int ID##_set_output_bit(void* self, unsigned char bit, bool state) {                                  \
        static const auto real = next<BitWrite>(TAVRIX_TRACE_SYMBOL(MANGLED, "13set_OutputBitEhb"));      \
        return bit_write(real, self, KIND, bit, state);                                                   \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_get_output_bit(void* self, unsigned char bit, bool* state)               \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "13get_OutputBitEhPb"));                                     \
    int ID##_get_output_bit(void* self, unsigned char bit, bool* state) {                                 \
        static const auto real = next<BitRead>(TAVRIX_TRACE_SYMBOL(MANGLED, "13get_OutputBitEhPb"));      \
        return bit_read(real, self, KIND, Op::GetOutputBit, bit, state);                                  \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_get_input_register(void* self, unsigned char reg, unsigned short* value) \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "17get_InputRegisterEhPt"));                                 \
    int ID##_get_input_register(void* self, unsigned char reg, unsigned short* value) {                   \
        static const auto real = next<WordRead>(TAVRIX_TRACE_SYMBOL(MANGLED, "17get_InputRegisterEhPt")); \
        return word_read(real, self, KIND, Op::GetInputRegister, reg, value);                             \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_set_output_register(void* self, unsigned char reg, unsigned short value) \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "18set_OutputRegisterEht"));                                 \
    int ID##_set_output_register(void* self, unsigned char reg, unsigned short value) {                   \
        static const auto real = next<WordWrite>(TAVRIX_TRACE_SYMBOL(MANGLED, "18set_OutputRegisterEht")); \
        return word_write(real, self, KIND, reg, value);                                                  \
    }                                                                                                     \
    TAVRIX_TRACE_EXPORT int ID##_get_output_register(void* self, unsigned char reg, unsigned short* value) \
        __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "18get_OutputRegisterEhPt"));                                \
    int ID##_get_output_register(void* self, unsigned char reg, unsigned short* value) {                  \
        static const auto real = next<WordRead>(TAVRIX_TRACE_SYMBOL(MANGLED, "18get_OutputRegisterEhPt")); \
        return word_read(real, self, KIND, Op::GetOutputRegister, reg, value);                            \
    }

// A destructor the device library defines (the relay's is the header's own,
// compiled into the program).
#define TAVRIX_TRACE_DESTRUCTOR(ID, MANGLED, KIND)                                                        \
    TAVRIX_TRACE_EXPORT void* ID##_destroy(void* self) __asm__(TAVRIX_TRACE_SYMBOL(MANGLED, "D1Ev"));     \
    void* ID##_destroy(void* self) {                                                                      \
        static const auto real = next<Destructor>(TAVRIX_TRACE_SYMBOL(MANGLED, "D1Ev"));                  \
        return destroy(real, self, KIND);                                                                 \
    }

TAVRIX_TRACE_OPERATIONS(aio, "10Aio_Module", Kind::Aio)
TAVRIX_TRACE_DESTRUCTOR(aio, "10Aio_Module", Kind::Aio)
TAVRIX_TRACE_OPERATIONS(relay, "11RelayModule", Kind::Relay)
TAVRIX_TRACE_OPERATIONS(pwm, "9PwmModule", Kind::Pwm)
TAVRIX_TRACE_DESTRUCTOR(pwm, "9PwmModule", Kind::Pwm)
TAVRIX_TRACE_OPERATIONS(temperature, "17TemperatureModule", Kind::Temperature)
TAVRIX_TRACE_DESTRUCTOR(temperature, "17TemperatureModule", Kind::Temperature)

// The constructors: the module number and bus as the program gave them.

TAVRIX_TRACE_EXPORT void* aio_construct(void* self, int mod_nr, TavrixLogger* logger)
    __asm__("_ZN10Aio_ModuleC1EiP12TavrixLogger");
void* aio_construct(void* self, int mod_nr, TavrixLogger* logger) {
    static const auto real = next<void* (*)(void*, int, TavrixLogger*)>("_ZN10Aio_ModuleC1EiP12TavrixLogger");
    const Forwarding call;
    void* const result = real(self, mod_nr, logger);
    constructed(self, ModuleRef{Kind::Aio, mod_nr, std::nullopt}, 0, call.traced());
    return result;
}

TAVRIX_TRACE_EXPORT void* temperature_construct(void* self, unsigned char mod_nr, TavrixLogger* logger)
    __asm__("_ZN17TemperatureModuleC1EhP12TavrixLogger");
void* temperature_construct(void* self, unsigned char mod_nr, TavrixLogger* logger) {
    static const auto real =
        next<void* (*)(void*, unsigned char, TavrixLogger*)>("_ZN17TemperatureModuleC1EhP12TavrixLogger");
    const Forwarding call;
    void* const result = real(self, mod_nr, logger);
    constructed(self, ModuleRef{Kind::Temperature, mod_nr, std::nullopt}, 0, call.traced());
    return result;
}

TAVRIX_TRACE_EXPORT void* relay_construct(void* self, int bus, unsigned char mod_nr, TavrixLogger* logger)
    __asm__("_ZN11RelayModuleC1EihP12TavrixLogger");
void* relay_construct(void* self, int bus, unsigned char mod_nr, TavrixLogger* logger) {
    static const auto real =
        next<void* (*)(void*, int, unsigned char, TavrixLogger*)>("_ZN11RelayModuleC1EihP12TavrixLogger");
    const Forwarding call;
    void* const result = real(self, bus, mod_nr, logger);
    constructed(self, ModuleRef{Kind::Relay, mod_nr, bus}, 0, call.traced());
    return result;
}

TAVRIX_TRACE_EXPORT void* pwm_construct(void* self, int bus, int mod_nr, TavrixLogger* logger, int frequency)
    __asm__("_ZN9PwmModuleC1EiiP12TavrixLoggeri");
void* pwm_construct(void* self, int bus, int mod_nr, TavrixLogger* logger, int frequency) {
    static const auto real =
        next<void* (*)(void*, int, int, TavrixLogger*, int)>("_ZN9PwmModuleC1EiiP12TavrixLoggeri");
    const Forwarding call;
    void* const result = real(self, bus, mod_nr, logger, frequency);
    const auto kept = frequency < 0 || frequency > 0xFFFF ? 0 : frequency;
    constructed(self, ModuleRef{Kind::Pwm, mod_nr, bus}, static_cast<std::uint16_t>(kept), call.traced());
    return result;
}

// Not traced (the line format has no line for it; the handle shows as the
// bus of the modules built on it), but often the program's first call into
// the device library: the setting is read, and a bad one stops the program,
// before anything reaches the board.
TAVRIX_TRACE_EXPORT int i2c_open_forward(const char* device) __asm__("_Z8i2c_openPKc");
int i2c_open_forward(const char* device) {
    static const auto real = next<int (*)(const char*)>("_Z8i2c_openPKc");
    const Forwarding call;
    return real(device);
}
