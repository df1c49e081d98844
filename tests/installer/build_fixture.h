// A small embedded build for the check: a configuration, a version and files given as plain
// text, packed the way the program packs them (Brotli under a rooted path) and checked
// in-process with the standard streams captured. Every knob breaks one thing.
#pragma once

#include "context/generated_context.h"
#include "installer/embedded_frontend_check.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::installer::testing {

inline constexpr std::string_view k_good_configuration = R"({
  "version": "1.11.8",
  "build": {"frontendDist": "../web/dist"},
  "app": {"windows": [{"label": "main", "title": "Orvane", "visible": false}]}
})";

// The two approved pages with one module script and one style sheet each.
std::string index_page(std::string_view head_extra = {}, std::string_view body_extra = {});
std::string pet_page();

struct File {
    std::string path;
    std::string content;
    bool damaged = false; // stored data that does not decompress
};

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
    bool loaded = false; // whether the check asked for the build
};

class BuildFixture {
public:
    BuildFixture();

    std::string configuration{k_good_configuration};
    std::string version = "1.11.8";
    // In enumeration order, which is also the order the contents are looked up in: keep it
    // sorted by path, as the generated table is (set() does).
    std::vector<File> files;

    File* find(std::string_view path);
    void set(std::string path, std::string content);
    void remove(std::string_view path);

    Outcome run(std::vector<std::string_view> args = {k_diagnostic_switch});
    // Runs with the report going to `out` (such as a full device).
    Outcome run_into(std::FILE* out);

private:
    std::vector<context::EmbeddedAsset> pack();

    std::vector<std::string> m_compressed;
};

// The one line the check writes for `message`.
std::string diagnostic_line(std::string_view message);

} // namespace orvane::installer::testing
