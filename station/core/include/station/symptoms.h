// The symptom catalogue: a failed test case in the operator's words. Each
// entry names a program and one of its cases, optionally the library call
// that failed (as the trace records it), and gives a short code, a sentence
// for the operator and the next step.
#ifndef STATION_SYMPTOMS_H
#define STATION_SYMPTOMS_H

#include <string>
#include <vector>

namespace station {

struct CaseRecord;

struct Symptom {
    std::string key;      // where it is in its file: "symptom[3]", for messages
    std::string program;  // file name of the program ("relay_acceptance")
    std::string test_case;  // "Suite.Name"
    std::string call;     // words the failing call must hold ("set_OutputBit bit=5"); empty: any
    std::string code;
    std::string text;
    std::string next;     // may be empty
};

struct SymptomCatalogue {
    std::string file;  // as named by the configuration; empty: no catalogue
    std::vector<Symptom> symptoms;

    // The entry for a failed case of program: one whose call the failing
    // call holds, else the case's entry without a call; null when none.
    const Symptom* match(const std::string& program, const std::string& test_case,
                         const std::string& failing_call) const;
    // Sets the case's symptom fields from its entry, if it has one.
    void describe(const std::string& program, CaseRecord& c) const;
    // "<file>: symptom[i].case: ..." for the first entry of program naming a
    // case that is not among listed; empty when every one is.
    std::string unlisted_case(const std::string& program, const std::vector<std::string>& listed) const;
};

// Reads and checks a catalogue (ConfigError on any fault: unknown keys,
// missing code or text, a program not in programs, which are file names).
SymptomCatalogue load_symptoms(const std::string& path, const std::vector<std::string>& programs);

}  // namespace station

#endif
