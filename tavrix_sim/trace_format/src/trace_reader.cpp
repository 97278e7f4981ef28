#include "tavrix_sim/trace_reader.h"

#include <charconv>
#include <optional>
#include <sstream>

#include "tavrix_sim/call_trace.h"

namespace tavrix_sim {
namespace {

[[noreturn]] void bad(const std::string& what) { throw TraceFormatError(what); }

std::vector<std::string> fields_of(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = text.find(' ', start);
        fields.push_back(text.substr(start, blank - start));
        if (blank == std::string::npos) return fields;
        start = blank + 1;
    }
}

// A decimal number (with a sign where negative ones are allowed) or 0x hex,
// within [low, high].
long long number(const std::string& text, const std::string& what, long long low, long long high) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    long long value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (first == last || error != std::errc() || end != last || (hex && *first == '-')) {
        bad(what + ": not a number: \"" + text + "\"");
    }
    if (value < low || value > high) {
        bad(what + ": " + text + " is out of range " + std::to_string(low) + ".." + std::to_string(high));
    }
    return value;
}

std::optional<Kind> kind_named(const std::string& name) {
    for (Kind k : {Kind::Aio, Kind::Relay, Kind::Pwm, Kind::Temperature}) {
        if (name == kind_name(k)) return k;
    }
    return std::nullopt;
}

std::optional<Op> op_named(const std::string& name) {
    for (Op op : {Op::Construct, Op::Destroy, Op::ConnectionTest, Op::Init, Op::GetInputBit, Op::SetOutputBit,
                  Op::GetOutputBit, Op::GetInputRegister, Op::SetOutputRegister, Op::GetOutputRegister,
                  Op::StopThreads}) {
        if (name == op_name(op)) return op;
    }
    return std::nullopt;
}

// "key=value" when the field has that key, else none.
std::optional<std::string> keyed(const std::string& field, const std::string& key) {
    if (field.rfind(key + "=", 0) != 0) return std::nullopt;
    return field.substr(key.size() + 1);
}

}  // namespace

TracedCall parse_trace_line(const std::string& line) {
    const std::string prefix = kTraceLinePrefix;
    if (line.rfind(prefix, 0) != 0) bad("not a trace line (it must start with \"" + prefix + "\")");
    const std::vector<std::string> fields = fields_of(line.substr(prefix.size()));
    std::size_t at = 0;
    const auto next = [&]() -> const std::string* { return at < fields.size() ? &fields[at] : nullptr; };

    TracedCall call;
    const std::string& module = fields[at++];
    const auto hash = module.find('#');
    const auto kind = kind_named(module.substr(0, hash));
    if (hash == std::string::npos || !kind) bad("unknown module \"" + module + "\"");
    call.ref.kind = *kind;
    call.ref.mod_nr = static_cast<int>(number(module.substr(hash + 1), "module number", 0, 255));

    if (!next()) bad("no operation");
    const auto op = op_named(fields[at]);
    if (!op) bad("unknown operation \"" + fields[at] + "\"");
    call.access.op = *op;
    ++at;

    if (*op == Op::Construct && next()) {
        if (const auto bus = keyed(*next(), "bus")) {
            call.ref.bus = static_cast<int>(number(*bus, "bus", -1, 65535));
            ++at;
        }
    }
    const char* index_key = is_register_op(*op) ? "reg" : is_bit_op(*op) ? "bit" : nullptr;
    if (index_key) {
        const auto index = next() ? keyed(*next(), index_key) : std::nullopt;
        if (!index) bad(std::string(op_name(*op)) + " without " + index_key + "=");
        call.access.index = static_cast<std::uint8_t>(number(*index, index_key, 0, 255));
        ++at;
    }
    if (is_write(*op)) {
        const auto value = next() ? keyed(*next(), "value") : std::nullopt;
        if (!value) bad(std::string(op_name(*op)) + " without value=");
        call.access.value = static_cast<std::uint16_t>(number(*value, "value", 0, 65535));
        ++at;
    }

    if (!next() || *next() != "->") bad("\"->\" expected after the call, not \"" + (next() ? *next() : "") + "\"");
    ++at;
    if (!next()) bad("no return code");
    call.outcome.answer.code = static_cast<int>(number(fields[at++], "return code", -2147483648LL, 2147483647LL));

    if (is_read(*op)) {
        if (!next()) bad(std::string(op_name(*op)) + " without stored= or untouched");
        if (const auto stored = keyed(*next(), "stored")) {
            call.outcome.answer.buffer = static_cast<std::uint16_t>(number(*stored, "stored", 0, 65535));
        } else if (*next() != "untouched") {
            bad("stored= or untouched expected, not \"" + *next() + "\"");
        }
        ++at;
    }
    if (next()) {
        const auto fault = keyed(*next(), "fault");
        if (!fault || fault->empty()) bad("unexpected \"" + *next() + "\"");
        call.outcome.fault = *fault;
        ++at;
    }
    if (next()) bad("unexpected \"" + *next() + "\" after the fault");
    return call;
}

std::vector<TracedCall> parse_trace(const std::string& text) {
    std::vector<TracedCall> calls;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        try {
            calls.push_back(parse_trace_line(line));
        } catch (const TraceFormatError& e) {
            throw TraceFormatError("line " + std::to_string(number) + ": " + e.what());
        }
        calls.back().line = number;
    }
    return calls;
}

}  // namespace tavrix_sim
