// The catalogue of the module programs (config/programs.txt): name, module
// kind and test cases in run order.
#ifndef TESTS_SUPPORT_CATALOGUE_H
#define TESTS_SUPPORT_CATALOGUE_H

#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct Program {
    std::string name;
    std::string module;               // the kind, as the call trace names it
    std::vector<std::string> tests;   // Suite.Test, in run order
};

// Shows by name in googletest's messages.
inline void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

// Every module program, in the file's order (not the base board's). Throws std::runtime_error when the
// file cannot be read or a line is malformed.
const std::vector<Program>& programs();

// One program by name; throws std::out_of_range when it is not listed.
const Program& program(const std::string& name);

}  // namespace testsupport

#endif
