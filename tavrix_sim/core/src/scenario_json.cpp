#include "scenario_json.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavrix_sim {
namespace {

using json = nlohmann::json;

constexpr std::size_t kShownNumber = 40;

// Builds the document as the library would, and keeps the path to where it
// is, for messages.
class StrictBuilder {
public:
    // Builds into `root`, which the caller owns.
    explicit StrictBuilder(json& root) : root_(root) {}

    bool null() { return add(json(nullptr)); }
    bool boolean(bool v) { return add(json(v)); }
    bool number_integer(json::number_integer_t v) { return add(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
    bool number_float(json::number_float_t v, const std::string& text) {
        // Written without fraction or exponent it is an integer too large
        // for 64 bits; no setting takes one, and its float would be inexact.
        const bool integer = text.find_first_of(".eE") == std::string::npos;
        if (integer || !std::isfinite(v)) {
            const std::string shown = text.size() > kShownNumber ? text.substr(0, kShownNumber) + "..." : text;
            throw JsonTextError{pending_path(), shown + " is out of range of every setting"};
        }
        return add(json(v));
    }
    bool string(std::string& v) { return add(json(std::move(v))); }
    bool binary(json::binary_t& v) { return add(json::binary(std::move(v))); }

    bool start_object(std::size_t /*elements*/) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*elements*/) { return open(json::array()); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Frame& top = frames_.back();
        if (top.container->contains(k)) {
            throw JsonTextError{path_of_top(), "duplicate key " + json(k).dump(-1, ' ', false, json::error_handler_t::replace)};
        }
        top.key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const nlohmann::detail::exception& e) {
        std::string what = e.what();
        if (!what.empty() && what[0] == '[') {
            const auto end = what.find("] ");
            if (end != std::string::npos) what.erase(0, end + 2);
        }
        throw JsonTextError{"", "not valid JSON: " + what};
    }

private:
    struct Frame {
        json* container;
        std::string position;  // of the container in its parent: "faults", "[0]", ".relay"
        std::string key;       // objects: the key of the value to come
    };

    // Where the next value goes in the innermost container.
    std::string child_position() const {
        const Frame& top = frames_.back();
        if (top.container->is_array()) return "[" + std::to_string(top.container->size()) + "]";
        return (frames_.size() == 1 ? "" : ".") + top.key;
    }

    std::string path_of_top() const {
        std::string path;
        for (const Frame& f : frames_) path += f.position;
        return path;
    }

    std::string pending_path() const { return frames_.empty() ? "" : path_of_top() + child_position(); }

    // Places a value; returns where it now is.
    json* place(json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *frames_.back().container;
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        json& slot = container[frames_.back().key];
        slot = std::move(value);
        return &slot;
    }

    bool add(json value) {
        place(std::move(value));
        return true;
    }

    bool open(json container) {
        std::string position = frames_.empty() ? "" : child_position();
        // Nothing is added to a container while a child of it is open, so
        // the pointer stays valid.
        json* placed = place(std::move(container));
        frames_.push_back(Frame{placed, std::move(position), ""});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    json& root_;
    std::vector<Frame> frames_;
};

}  // namespace

json parse_strict_json(const std::string& text) {
    const auto nul = text.find('\0');
    if (nul != std::string::npos) {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < nul; ++i) {
            column = text[i] == '\n' ? 1 : column + 1;
            line += text[i] == '\n' ? 1 : 0;
        }
        throw JsonTextError{"", "not valid JSON: a NUL byte at line " + std::to_string(line) + ", column " +
                                    std::to_string(column)};
    }
    json root;
    StrictBuilder builder(root);
    json::sax_parse(text, &builder, json::input_format_t::json, true, false);
    return root;
}

}  // namespace tavrix_sim
