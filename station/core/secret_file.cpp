/*
 * Reads a secret only from a file whose owner and mode pass the checks here, handing them to
 * read_regular_file as rules and turning its FileReadError into SecretFileError.
 */
#include "station/secret_file.h"

#include <unistd.h>

namespace station {

std::string read_secret_file(const std::string& path, std::size_t max_bytes) {
    RegularFileRules rules;
    rules.follow_links = false;
    rules.check = [](const std::string& file, const struct stat& st) {
        if ((st.st_mode & 077) != 0) {
            throw SecretFileError(file + ": readable or writable by group or others; chmod 600 it");
        }
        if (st.st_uid != geteuid()) throw SecretFileError(file + ": owned by another user");
    };
    try {
        return read_regular_file(path, max_bytes, rules);
    } catch (const FileReadError& e) {
        throw SecretFileError(e.what());
    }
}

std::string read_secret_line(const std::string& path) {
    std::string text = read_secret_file(path);
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        // Line ends at the end are dropped: "abc\r\n" gives "abc", while "abc\ndef" and "\nabc"
        // throw. A lone "\n" is cut to nothing and refused below.
        if (text.find_first_not_of("\r\n", end) != std::string::npos) {
            throw SecretFileError(path + ": more than one line");
        }
        text.resize(end);
    }
    if (text.empty()) throw SecretFileError(path + ": empty");
    return text;
}

}  // namespace station
