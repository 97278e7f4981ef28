#include "catalogue.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

std::vector<Program> read_catalogue(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the program catalogue " + path);
    std::vector<Program> list;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Program entry;
        words >> entry.name >> entry.module;
        if (line[0] == ' ') {
            if (list.empty() || !entry.module.empty()) {
                throw std::runtime_error(path + ":" + std::to_string(number) + ": a test case outside a program");
            }
            list.back().tests.push_back(entry.name);
        } else {
            if (entry.module.empty()) {
                throw std::runtime_error(path + ":" + std::to_string(number) + ": a program without its module");
            }
            list.push_back(entry);
        }
    }
    return list;
}

// The base board's program checks no module: the module tests leave it out.
std::vector<Program> module_programs(std::vector<Program> list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const Program& p) { return p.module == "board"; }),
               list.end());
    return list;
}

}  // namespace

const std::vector<Program>& programs() {
    static const std::vector<Program> list = module_programs(read_catalogue(TAVRIX_PROGRAM_CATALOGUE));
    return list;
}

const Program& program(const std::string& name) {
    for (const auto& p : programs()) {
        if (p.name == name) return p;
    }
    throw std::out_of_range("no program " + name + " in the catalogue");
}

}  // namespace testsupport
